#include "load_script.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace {

constexpr std::string_view kStepNames[] = {"empty", "moving", "still", "negative"};

}  // namespace

std::vector<ScriptStep> ParseLoadScript(std::string_view Text) {
  std::vector<ScriptStep> Steps;
  while (!Text.empty() || Steps.empty()) {
    const size_t Comma = Text.find(',');
    const std::string_view Part = Text.substr(0, Comma);
    Text = Comma == Text.npos ? std::string_view() : Text.substr(Comma + 1);
    const size_t Colon = Part.find(':');
    ScriptStep Step{std::string(Part.substr(0, Colon)), std::nullopt};
    if (std::find(std::begin(kStepNames), std::end(kStepNames), Step.Name) == std::end(kStepNames))
      throw std::invalid_argument("'" + std::string(Part) +
                                  "': each step is empty, moving, still or negative, with :FRAMES "
                                  "or without");
    if (Colon != Part.npos) {
      const std::string_view Count = Part.substr(Colon + 1);
      uint64_t Frames = 0;
      const auto [End, Error] = std::from_chars(Count.data(), Count.data() + Count.size(), Frames);
      if (Error != std::errc() || End != Count.data() + Count.size() || Frames == 0)
        throw std::invalid_argument("'" + std::string(Part) + "': FRAMES is a whole number from 1");
      Step.Frames = Frames;
    }
    Steps.push_back(Step);
    if (Comma == std::string_view::npos) break;
  }
  return Steps;
}

LoadScript::LoadScript(std::vector<ScriptStep> Steps, scale::Sample Load)
    : FSteps(std::move(Steps)), FLoad(std::move(Load)) {}

void LoadScript::Advance() {
  if (FStep + 1 >= FSteps.size()) return;
  ++FStep;
  FInStep = 0;
  FBegun = FSteps[FStep].Name;
}

scale::Sample LoadScript::Next(uint64_t Presses) {
  for (; FPresses < Presses; ++FPresses) Advance();
  if (FSteps[FStep].Frames && FInStep >= *FSteps[FStep].Frames) Advance();
  const std::string& Name = FSteps[FStep].Name;
  const uint64_t Index = FInStep++;
  scale::Sample Sample = FLoad;
  Sample.status = scale::Status::ok;
  Sample.kind = scale::Kind::gross;
  Sample.stable = Name != "moving";
  if (Name == "empty") {
    Sample.value = 0;
  } else if (Name == "moving") {
    Sample.value = FLoad.value * static_cast<double>(Index % 7 + 1) / 8;  // on its way, swaying
  } else if (Name == "negative") {
    Sample.value = -FLoad.value;
    Sample.kind = scale::Kind::net;
  }
  return Sample;
}

std::optional<std::string> LoadScript::TakeStepBegun() {
  std::optional<std::string> Begun = std::move(FBegun);
  FBegun.reset();
  return Begun;
}
