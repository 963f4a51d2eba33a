#include "scale/framing_learner.h"

#include <algorithm>
#include <map>
#include <memory>

#include "scale/frame_splitter.h"
#include "scale/layout_framer.h"

namespace scale {

namespace {

constexpr char kSoh = '\x01', kStx = '\x02', kEtx = '\x03', kEot = '\x04', kEtb = '\x17';
constexpr std::size_t kLongestLength = 255;  // the parser's bound on a fixed length

bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// The runs of control bytes between text in each stream, with how often each came. The
// first and last run of a stream may be cut by its edges and are left out, unless a stream
// has no other.
std::map<std::string, int> Glue(const std::vector<std::string_view>& streams) {
  std::map<std::string, int> inner, all;
  for (const std::string_view stream : streams) {
    std::vector<std::string> runs;
    for (std::size_t at = 0; at < stream.size();) {
      if (!IsControl(stream[at])) {
        ++at;
        continue;
      }
      const std::size_t from = at;
      while (at < stream.size() && IsControl(stream[at])) ++at;
      runs.emplace_back(stream.substr(from, at - from));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
      ++all[runs[i]];
      if (i > 0 && i + 1 < runs.size()) ++inner[runs[i]];
    }
  }
  return inner.empty() ? all : inner;
}

// Where the glue's end bytes stop and the next frame's start bytes begin: a start is SOH
// and STX, and a CR or LF after an ETX, EOT or ETB (which then end the frame).
std::size_t StartOfStart(std::string_view glue) {
  for (std::size_t split = 0; split < glue.size(); ++split) {
    const std::string_view end = glue.substr(0, split);
    const bool ended = end.find_first_of(std::string{kEtx, kEot, kEtb}) != std::string_view::npos;
    const std::string_view start = glue.substr(split);
    if (std::all_of(start.begin(), start.end(), [&](char c) {
          return c == kSoh || c == kStx || (ended && (c == '\r' || c == '\n'));
        }))
      return split;
  }
  return glue.size();
}

// The distance between one start and the next that comes most often in the streams.
std::size_t CommonDistance(const std::vector<std::string_view>& streams, std::string_view start) {
  std::map<std::size_t, int> distances;
  for (const std::string_view stream : streams) {
    std::size_t last = stream.find(start);
    for (std::size_t at; last != std::string_view::npos &&
                         (at = stream.find(start, last + start.size())) != std::string_view::npos;
         last = at)
      ++distances[at - last];
  }
  std::size_t best = 0;
  int most = 0;
  for (const auto& [distance, count] : distances)
    if (count > most) best = distance, most = count;
  return best;
}

// The shortest period after which a stream repeats itself, seen twice at least.
std::optional<std::size_t> Period(std::string_view stream) {
  for (std::size_t period = 2; period <= kLongestLength && 2 * period <= stream.size(); ++period) {
    bool repeats = true;
    for (std::size_t i = 0; repeats && i + period < stream.size(); ++i)
      repeats = stream[i] == stream[i + period];
    if (repeats) return period;
  }
  return std::nullopt;
}

// Bytes less likely to be part of a weight first: what a device starts a frame with.
int StartPreference(char c) {
  if ((c >= '0' && c <= '9') || c == ' ' || c == '.' || c == '+' || c == '-') return 2;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return 1;
  return 0;
}

// Frames of text alone, of a fixed length: the period of a stream that repeats one frame
// (the empty scale's), and a byte found once in it that comes exactly that often in every
// stream.
std::optional<Framing> FixedTextFraming(const std::vector<std::string_view>& streams) {
  for (const std::string_view stream : streams) {
    const std::optional<std::size_t> period = Period(stream);
    if (!period) continue;
    const std::string_view frame = stream.substr(0, *period);
    std::vector<char> starts;
    for (const char c : frame)
      if (std::count(frame.begin(), frame.end(), c) == 1) starts.push_back(c);
    std::stable_sort(starts.begin(), starts.end(),
                     [](char a, char b) { return StartPreference(a) < StartPreference(b); });
    for (const char start : starts) {
      const bool steady = std::all_of(streams.begin(), streams.end(), [&](std::string_view s) {
        std::size_t last = s.find(start);
        for (std::size_t at; last != std::string_view::npos &&
                             (at = s.find(start, last + 1)) != std::string_view::npos;
             last = at)
          if (at - last != *period) return false;
        return true;
      });
      if (steady) {
        Framing framing;
        framing.start = std::string(1, start);
        framing.length = *period;
        return framing;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Framing> LearnFraming(const std::vector<std::string_view>& streams) {
  const std::map<std::string, int> glue = Glue(streams);
  if (glue.empty()) return FixedTextFraming(streams);
  int total = 0;
  const std::pair<const std::string, int>* common = nullptr;
  for (const auto& entry : glue) {
    total += entry.second;
    if (!common || entry.second > common->second) common = &entry;
  }
  // Frames parted in more ways than one are no framing learnt here.
  if (common->second * 2 < total || common->first.size() > kLongestLength) return std::nullopt;
  const std::string_view parting = common->first;
  const std::size_t split = StartOfStart(parting);
  Framing framing;
  framing.end = std::string(parting.substr(0, split));
  framing.start = std::string(parting.substr(split));
  if (framing.end.empty()) {
    const std::size_t length = CommonDistance(streams, framing.start);
    if (length <= framing.start.size() || length > kLongestLength) return std::nullopt;
    framing.length = length;
  }
  return framing;
}

std::vector<std::string> CutFrames(const Framing& framing, std::string_view stream) {
  std::unique_ptr<Framer> framer;
  if (framing.IsLine()) framer = std::make_unique<FrameSplitter>();
  else framer = std::make_unique<LayoutFramer>(framing);
  std::vector<std::string> frames;
  bool first = true;
  while (const std::optional<Frame> frame = framer->Next(stream)) {
    if (!first && !frame->cut) frames.emplace_back(frame->bytes);
    first = false;
  }
  return frames;
}

std::string_view FrameBody(const Framing& framing, std::string_view frame) {
  if (framing.IsLine()) return frame;
  if (frame.starts_with(framing.start)) frame.remove_prefix(framing.start.size());
  if (framing.length) return frame.substr(0, framing.length - framing.start.size());
  if (frame.ends_with(framing.end)) frame.remove_suffix(framing.end.size());
  return frame;
}

}  // namespace scale
