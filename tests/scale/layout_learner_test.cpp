// The learner on frames of layouts the library does not ship, written for each step as a
// device of that layout sends them: the layout it writes reads them back right, and what
// the frames cannot tell it says.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "scale/decoder.h"
#include "scale/framing_learner.h"
#include "scale/layout_frame_writer.h"
#include "scale/layout_learner.h"
#include "scale/layout_parser.h"
#include "tests/scale/unshipped_layouts.h"

namespace scale {
namespace {

// Frames of one step: the scale empty, a load moving on, the load still, the load taken off
// under a tare.
std::string StepStream(const Layout& layout, LearnStep step, double load, int frames) {
  std::string stream;
  for (int i = 0; i < frames; ++i) {
    Sample sample = LayoutSample(layout);
    sample.kind = Kind::gross;
    sample.stable = step != LearnStep::moving;
    sample.value = step == LearnStep::empty    ? 0
                   : step == LearnStep::moving ? load * (i % 7 + 1) / 8
                   : step == LearnStep::still  ? load
                                               : -load;
    if (step == LearnStep::negative) sample.kind = Kind::net;
    const std::string frame = WriteLayoutFrame(layout, sample);
    // The step began in the middle of a frame.
    stream += i == 0 ? frame.substr(frame.size() / 2) : frame;
  }
  return stream;
}

struct Case {
  const char* name;
  const char* toml;  // the device's layout
  double load;
  std::optional<double> told_load;  // the load's weight as the person gives it
  bool stability;                   // learnt from the frames
  const char* unit;
  Kind negative_kind;
};

class LearnsLayout : public testing::TestWithParam<Case> {};

TEST_P(LearnsLayout, ItsTableReadsTheDevicesFramesRight) {
  const Case& c = GetParam();
  const Layout device = ParseLayouts(c.toml, "test").front();
  std::vector<StepBytes> steps;
  for (const LearnStep step :
       {LearnStep::empty, LearnStep::moving, LearnStep::still, LearnStep::negative})
    steps.push_back({step, StepStream(device, step, c.load, 8)});
  const LearnedLayout learnt = LearnLayout(steps, "mine", c.told_load);
  ASSERT_TRUE(learnt.layout) << testing::PrintToString(learnt.not_learnt);
  // The table is what the configuration reads.
  const Layout read = ParseLayouts(learnt.table, "table").front();
  const auto decoder = MakeDecoder("mine", Layouts{read});
  const bool line = read.framing.IsLine();
  const auto decode = [&](double value, bool stable, Kind kind) {
    Sample sample = LayoutSample(device);
    sample.value = value;
    sample.stable = stable;
    sample.kind = kind;
    std::string frame = WriteLayoutFrame(device, sample);
    if (line) frame.resize(frame.size() - read.framing.end.size());
    return decoder->Decode(frame);
  };
  for (const auto& [value, stable, kind] :
       {std::tuple{c.load, true, Kind::gross}, std::tuple{-c.load, true, c.negative_kind},
        std::tuple{c.load / 2, false, Kind::gross}, std::tuple{0.0, true, Kind::gross}}) {
    SCOPED_TRACE(value);
    const std::optional<Decoded> decoded = decode(value, stable, kind);
    ASSERT_TRUE(decoded) << learnt.table;
    ASSERT_TRUE(decoded->value);
    EXPECT_NEAR(*decoded->value, value, 1e-9) << learnt.table;
    EXPECT_EQ(decoded->unit, c.unit);
    if (c.stability) EXPECT_EQ(decoded->stable, stable) << learnt.table;
    else EXPECT_FALSE(decoded->stable.has_value()) << learnt.table;
  }
  const bool said =
      std::any_of(learnt.not_learnt.begin(), learnt.not_learnt.end(), [](const std::string& s) {
        return s.starts_with(
            "no column changes between moving and still: stability cannot be learnt");
      });
  EXPECT_EQ(said, !c.stability) << testing::PrintToString(learnt.not_learnt);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, LearnsLayout,
    testing::Values(Case{"stx_fixed_length_status_letter",
                         unshipped_layouts::kStxFixedLengthStatusLetter, 12.5, std::nullopt, true,
                         "kg", Kind::unknown},
                    Case{"crlf_marker_column_floating_sign", unshipped_layouts::kCrLfMarkerColumn,
                         1.25, std::nullopt, true, "kg", Kind::net},
                    Case{"cr_no_status_implied_point", unshipped_layouts::kCrNoStatusImpliedPoint,
                         2.5, 2.5, false, "lb", Kind::unknown},
                    Case{"text_alone_fixed_length", R"([format.d]
sample = "=  3.50 g"
start = "="
length = 9
fields = [
  { at = 0, width = 6, weight = "text" },
  { at = 6, width = 2, unit = true },
])",
                         3.5, std::nullopt, false, "g", Kind::unknown}),
    [](const testing::TestParamInfo<Case>& param) { return param.param.name; });

TEST(LayoutLearner, SaysPlainlyWhatItCannotFind) {
  const struct {
    std::vector<StepBytes> steps;
    const char* said;
  } cases[] = {
      {{}, "no framing found"},
      {{{LearnStep::empty, "\x02\x03\x02\x03\x02\x03"}}, "no whole frame came at any step"},
      {{{LearnStep::empty, "AB\r\nAB\r\nAB\r\nAB\r\n"}}, "no digits in the frames"},
  };
  for (const auto& c : cases) {
    const LearnedLayout learnt = LearnLayout(c.steps, "x");
    EXPECT_FALSE(learnt.layout);
    ASSERT_FALSE(learnt.not_learnt.empty());
    EXPECT_TRUE(learnt.not_learnt.front().starts_with(c.said)) << learnt.not_learnt.front();
  }
}

TEST(FramingLearner, FindsEndsStartsAndFixedLengths) {
  const struct {
    std::string stream;
    std::string start, end;
    std::size_t length;
  } cases[] = {
      {"0.5kg\r\n 1.0kg\r\n 1.0kg\r\n 1.0kg\r\n", "", "\r\n", 0},
      {"0\x03\x02 1.0\x03\x02 1.0\x03\x02 1.0\x03\x02", "\x02", "\x03", 0},
      {"0\x03\x04\x01\x02S1.0\x03\x04\x01\x02S1.0\x03\x04\x01\x02S", "\x01\x02", "\x03\x04", 0},
      {"kg\r\x03\x02 1.0kg\r\x03\x02 1.0kg\r\x03\x02", "\x02", "\r\x03", 0},
      {"\x02S 1.0kg\x02S 1.0kg\x02S 1.0kg\x02", "\x02", "", 8},
      {"=1.0 g=1.0 g=1.0 g", "=", "", 6},
  };
  for (const auto& c : cases) {
    const std::optional<Framing> framing = LearnFraming({c.stream});
    ASSERT_TRUE(framing) << c.stream;
    EXPECT_EQ(framing->start, c.start) << c.stream;
    EXPECT_EQ(framing->end, c.end) << c.stream;
    EXPECT_EQ(framing->length, c.length) << c.stream;
  }
}

}  // namespace
}  // namespace scale
