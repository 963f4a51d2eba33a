#include "frame_source.h"

#include <stdexcept>
#include <vector>

#include "scale/frame_writer.h"
#include "scale/known_layouts.h"
#include "line_source.h"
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

FrameSource MakeFrameSource(const SimOptions& Options, uint32_t Seed) {
  if (Options.Layout) {
    // The sample is a whole frame, its end included: sent as it stands.
    const scale::Layout* Layout = scale::FindLayout(scale::KnownLayouts(), *Options.Layout);
    if (!Layout) throw UsageError("--layout: no shipped layout '" + *Options.Layout + "'");
    return [Sample = Layout->sample] { return Sample; };
  }
  const LineStyle Shape{Options.LongLength, Options.Nul, Options.Noise, Options.CrOnly};
  if (!Options.Style) {
    return [Source = LineSource(FixedLines(Options), Shape, Seed)]() mutable {
      return Source.Next();
    };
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
