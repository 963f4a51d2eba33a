// The standard command set of laboratory balances. Weight answers: "S S     100.00 g"
// (stable), "S D ..." (dynamic), "S I" (busy: no value, an error), "S +" and "S -" (over
// and under the range); the same after "SI". The answers to the tare and zero commands
// decode too: "T S   100.00 g" is the tare taken, "Z A" the zero done (ok, no value), and
// their I, + and - as above. "ES", "ET" and "EL" are the balance's own errors.
#include "scale/decoders/decoders.h"
#include "scale/decoders/frame_text.h"
#include "scale/weight_text.h"

namespace scale {

namespace {

// The command a frame answers, and the blank after it.
std::string_view TakeCommand(std::string_view& rest) {
  for (const std::string_view command : {"SI", "S", "T", "Z"}) {
    if (rest.size() > command.size() && rest.starts_with(command) &&
        IsBlank(rest[command.size()])) {
      rest.remove_prefix(command.size());
      SkipBlanks(rest);
      return command;
    }
  }
  return {};
}

class SicsDecoder final : public Decoder {
 public:
  std::string_view Name() const override { return "sics"; }

  std::optional<Decoded> Decode(std::string_view frame) const override {
    std::string_view rest = TrimFrame(frame);
    Decoded decoded;
    if (rest == "ES" || rest == "ET" || rest == "EL") {
      decoded.status = Status::error;
      return decoded;
    }
    const std::string_view command = TakeCommand(rest);
    if (command.empty() || rest.empty()) return std::nullopt;
    const char answer = rest.front();
    rest.remove_prefix(1);

    const bool weighs = command != "Z" && (answer == 'S' || (answer == 'D' && command != "T"));
    if (weighs) {
      if (rest.empty() || !IsBlank(rest.front())) return std::nullopt;
      SkipBlanks(rest);
      const std::string_view weight = TakeNumber(rest);
      SkipBlanks(rest);
      decoded.unit = TakeLetters(rest);
      if (!rest.empty() || !ReadWeight(weight, decoded)) return std::nullopt;
      decoded.status = Status::ok;
      decoded.stable = answer == 'S';
      if (command == "T") decoded.kind = Kind::tare;
      return decoded;
    }
    if (!rest.empty()) return std::nullopt;
    switch (answer) {
      case 'I':
        decoded.status = Status::error;
        break;
      case '+':
        decoded.status = Status::overload;
        break;
      case '-':
        decoded.status = Status::underload;
        break;
      case 'A':
        if (command != "Z") return std::nullopt;
        decoded.status = Status::ok;
        break;
      default:
        return std::nullopt;
    }
    return decoded;
  }

  std::optional<std::string> TareCommand() const override { return "T\r\n"; }
  std::optional<std::string> ZeroCommand() const override { return "Z\r\n"; }
};

}  // namespace

std::unique_ptr<Decoder> MakeSicsDecoder() { return std::make_unique<SicsDecoder>(); }

}  // namespace scale
