#include "scale/reading_assembler.h"

#include "scale/decoder.h"
#include "scale/frame_splitter.h"
#include "scale/stability.h"
#include "scale/style_detector.h"

namespace scale {

struct ReadingAssembler::State {
  State(std::string name, const AssemblerOptions& options)
      : scale_name(std::move(name)), settle(options.settle_us, options.tolerance) {
    static const Layouts none;
    const Layouts& own = options.layouts ? *options.layouts : none;
    if (options.format == "auto") {
      detector.emplace();
      return;
    }
    style = MakeDecoder(options.format, own);
    if (auto own_framer = OwnFramer(options.format, own)) framer = std::move(own_framer);
  }

  const Decoder* Style() const { return style ? style.get() : detector->Chosen(); }

  std::optional<Decoded> Decode(const Frame& frame) {
    if (frame.cut) {
      if (detector) detector->Miss();
      return std::nullopt;
    }
    return style ? style->Decode(frame.bytes) : detector->Decode(frame.bytes);
  }

  // Each frame the bytes complete, from framer, becomes a reading.
  void Frames(std::string_view bytes, std::int64_t time_us, const ReadingSink& sink);

  std::string scale_name;
  std::unique_ptr<Framer> framer = std::make_unique<FrameSplitter>();
  SettleRule settle;
  std::unique_ptr<Decoder> style;         // the style asked for, or
  std::optional<StyleDetector> detector;  // the one still being found
};

ReadingAssembler::ReadingAssembler(std::string scale_name, AssemblerOptions options)
    : state_(std::make_unique<State>(std::move(scale_name), options)) {}

ReadingAssembler::~ReadingAssembler() = default;
ReadingAssembler::ReadingAssembler(ReadingAssembler&&) noexcept = default;
ReadingAssembler& ReadingAssembler::operator=(ReadingAssembler&&) noexcept = default;

void ReadingAssembler::Feed(std::string_view bytes, std::int64_t time_us, const ReadingSink& sink) {
  State& state = *state_;
  // While choosing, the text lines and each layout's own framing see the bytes one at a
  // time, so that whichever completes its row first in the stream is chosen, however the
  // bytes arrive. When a layout with its own framing is chosen, its framer, in step with
  // the stream, goes on from the end of the frame that chose it.
  while (state.detector && !state.detector->Chosen() && !bytes.empty()) {
    const std::string_view next = bytes.substr(0, 1);
    bytes.remove_prefix(1);
    std::string_view watched = next;
    if (state.detector->Watch(watched)) {
      state.framer = state.detector->TakeFramer();
      break;
    }
    state.Frames(next, time_us, sink);
  }
  state.Frames(bytes, time_us, sink);
}

void ReadingAssembler::State::Frames(std::string_view bytes, std::int64_t time_us,
                                     const ReadingSink& sink) {
  State& state = *this;
  while (const std::optional<Frame> frame = state.framer->Next(bytes)) {
    Reading reading;
    reading.scale = state.scale_name;
    reading.time_us = time_us;
    reading.raw = frame->bytes;
    if (std::optional<Decoded> decoded = state.Decode(*frame)) {
      const bool settled = state.settle.Settled(*decoded, time_us);
      reading.status = decoded->status;
      reading.value = decoded->value;
      reading.text = std::move(decoded->text);
      reading.decimals = decoded->decimals;
      reading.unit = std::move(decoded->unit);
      reading.kind = decoded->kind;
      const bool weighed = reading.status == Status::ok && reading.value.has_value();
      reading.stable = weighed && decoded->stable.value_or(settled);
      reading.inferred.unit = decoded->inferred.unit;
      reading.inferred.stable = weighed && !decoded->stable;
      reading.alibi = std::move(decoded->alibi);
    }
    sink(std::move(reading));
  }
}

void ReadingAssembler::Restart() {
  state_->framer->Restart();
  state_->settle.Restart();
  if (state_->detector) state_->detector->Restart();
}

std::string_view ReadingAssembler::Style() const {
  const Decoder* style = state_->Style();
  return style ? style->Name() : std::string_view();
}

std::string_view ReadingAssembler::StyleReason() const {
  return state_->detector ? std::string_view(state_->detector->Reason()) : std::string_view();
}

std::optional<std::string> ReadingAssembler::TareCommand() const {
  const Decoder* style = state_->Style();
  return style ? style->TareCommand() : std::nullopt;
}

std::optional<std::string> ReadingAssembler::ZeroCommand() const {
  const Decoder* style = state_->Style();
  return style ? style->ZeroCommand() : std::nullopt;
}

}  // namespace scale
