#include "frame_source.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include "scale/frame_writer.h"
#include "scale/known_layouts.h"
#include "scale/layout_frame_writer.h"
#include "line_source.h"
#include "load_script.h"
#include "moving_weight.h"

namespace {

std::vector<std::string> FixedLines(const SimOptions& Options) {
  if (Options.LineFile) return ReadLineFile(*Options.LineFile);
  if (!Options.LineList) return {};
  try {
    return SplitLineList(*Options.LineList);
  } catch (const std::invalid_argument& E) {
    throw UsageError(std::string("--lines: ") + E.what());
  }
}

}  // namespace

FrameSource MakeFrameSource(const SimOptions& Options, uint32_t Seed, ScriptWatch Watch) {
  if (Options.Layout) {
    const scale::Layout& Layout = ChosenLayout(Options);
    // The sample is a whole frame, its end included: sent as it stands.
    if (!Options.Script) return [Sample = Layout.sample] { return Sample; };
    auto Script =
        std::make_shared<LoadScript>(ParseLoadScript(*Options.Script), scale::LayoutSample(Layout));
    return [&Layout, Script, Watch] {
      const scale::Sample Load = Script->Next(Watch.Presses ? Watch.Presses->load() : 0);
      if (const std::optional<std::string> Step = Script->TakeStepBegun(); Step && Watch.StepBegun)
        Watch.StepBegun(*Step);
      return scale::WriteLayoutFrame(Layout, Load);
    };
  }
  const LineStyle Shape{Options.LongLength, Options.Nul, Options.Noise, Options.CrOnly};
  if (!Options.Style) {
    return
        [Source = LineSource(FixedLines(Options), Shape, Seed)]() mutable { return Source.Next(); };
  }
  const Motion Moves{Options.HoldFrames.value_or(Motion().HoldFrames),
                     Options.MoveFrames.value_or(Motion().MoveFrames)};
  const std::string Style = *Options.Style;
  if (Style == "stx") {
    return [Moves, Index = uint64_t{0}]() mutable {
      return scale::WriteFrame("stx", MovingWeight(Index++, Moves));
    };
  }
  // The line styles' frames are shaped like any line, and ended by LineSource.
  const LineSource::LineMaker Frame = [Style, Moves](uint64_t Index) {
    std::string Text = scale::WriteFrame(Style, MovingWeight(Index, Moves));
    Text.resize(Text.size() - 2);  // CR LF
    return Text;
  };
  return [Source = LineSource(Shape, Seed, Frame)]() mutable { return Source.Next(); };
}
