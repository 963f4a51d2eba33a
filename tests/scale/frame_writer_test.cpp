// Frames written for each style read back, through the framing and the style's decoder,
// as the sample they were written from, as far as the style can say it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decoded_printing.h"
#include "scale/decoder.h"
#include "scale/frame_writer.h"
#include "scale/reading_assembler.h"

namespace scale {
namespace {

using namespace std::string_literals;

TEST(WriteFrame, WritesEachStyleAsItsIndicatorsDo) {
  const Sample net{1.25, 3, "kg", Kind::net, true, Status::ok};
  EXPECT_EQ(WriteFrame("w", net), "WN001.250kg\r\n");
  EXPECT_EQ(WriteFrame("w", Sample{-0.55, 3, "kg", Kind::gross}), "WG-00.550kg\r\n");
  EXPECT_EQ(WriteFrame("st", net), "ST,NT,+0001.250kg\r\n");
  EXPECT_EQ(WriteFrame("st", Sample{-0.02, 3, "kg", Kind::net, false}), "US,NT,-0000.020kg\r\n");
  EXPECT_EQ(WriteFrame("sics", Sample{100, 2, "g"}), "S S     100.00 g\r\n");
  EXPECT_EQ(WriteFrame("sics", Sample{100, 2, "g", Kind::gross, true, Status::overload}),
            "S +\r\n");
  EXPECT_EQ(WriteFrame("number", net), "   1.250 kg\r\n");
  // Three decimals counted by one; net, in kg; the checksum worked out by hand.
  EXPECT_EQ(WriteFrame("stx", net), "\x02-1 001250000000\r\x2b"s);
}

struct RoundTrip {
  std::string style;
  Sample sample;
};

void PrintTo(const RoundTrip& r, std::ostream* out) {
  *out << r.style << " " << r.sample.value << " " << r.sample.decimals << " " << r.sample.unit
       << " " << ToString(r.sample.kind) << (r.sample.stable ? " stable " : " moving ")
       << ToString(r.sample.status);
}

class FrameRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FrameRoundTrip, ReadsBackAsTheSample) {
  const std::string& style = GetParam().style;
  const Sample& sample = GetParam().sample;
  const bool says_kind = style != "sics" && style != "number";
  const bool says_stability = style != "w" && style != "number";
  const bool says_weight = sample.status == Status::ok || style == "st" || style == "stx";

  ReadingAssembler assembler("s", AssemblerOptions{style, 0, 0, {}});
  std::vector<Reading> readings;
  assembler.Feed(WriteFrame(style, sample), 0,
                 [&](Reading&& reading) { readings.push_back(std::move(reading)); });
  ASSERT_EQ(readings.size(), 1u);
  const Reading& reading = readings[0];

  // st has one code for both ends of the range.
  const Status status =
      style == "st" && sample.status == Status::underload ? Status::overload : sample.status;
  EXPECT_EQ(reading.status, status);
  if (says_weight) {
    ASSERT_TRUE(reading.value);
    const double shown =
        std::round(sample.value * std::pow(10, sample.decimals)) / std::pow(10, sample.decimals);
    EXPECT_NEAR(*reading.value, shown, 1e-9);
    EXPECT_EQ(reading.text.starts_with('-'), shown < 0) << reading.text;
    EXPECT_EQ(reading.decimals, sample.decimals);
    EXPECT_EQ(reading.unit, sample.unit);
  } else {
    EXPECT_FALSE(reading.value);
  }
  // stx frames say gross or net only.
  const Kind kind = style == "stx" && sample.kind == Kind::tare ? Kind::gross : sample.kind;
  if (says_kind) {
    EXPECT_EQ(reading.kind, kind);
  }
  if (says_stability && status == Status::ok) {
    EXPECT_EQ(reading.stable, sample.stable);
  }
}

std::vector<RoundTrip> AllStylesAndSamples() {
  const std::vector<Sample> samples{
      {1.25, 3, "kg", Kind::net, true, Status::ok},
      {-0.55, 3, "kg", Kind::gross, false, Status::ok},
      {0, 2, "lb", Kind::tare, true, Status::ok},
      {-0.004, 2, "kg", Kind::gross, true, Status::ok},  // shows as zero, without a minus
      {12345, 0, "g", Kind::gross, true, Status::ok},
      {0.01250, 5, "t", Kind::net, false, Status::ok},
      {999.9, 1, "oz", Kind::net, true, Status::ok},
      {3000.5, 1, "kg", Kind::gross, true, Status::overload},
      {-12.5, 1, "kg", Kind::gross, true, Status::underload},
  };
  std::vector<RoundTrip> trips;
  for (const std::string style : {"w", "st", "sics", "stx", "number"}) {
    for (const Sample& sample : samples) {
      const bool faulty = sample.status != Status::ok;
      if (faulty && (style == "w" || style == "number")) continue;  // they cannot say it
      trips.push_back({style, sample});
    }
  }
  return trips;
}

INSTANTIATE_TEST_SUITE_P(Samples, FrameRoundTrip, testing::ValuesIn(AllStylesAndSamples()));

TEST(WriteFrame, RefusesWhatTheStyleCannotSay) {
  const Sample overload{1, 0, "kg", Kind::gross, true, Status::overload};
  EXPECT_THROW(WriteFrame("w", overload), FormatError);
  EXPECT_THROW(WriteFrame("number", overload), FormatError);
  EXPECT_THROW(WriteFrame("stx", Sample{1, 0, "furlong"}), FormatError);
  EXPECT_THROW(WriteFrame("stx", Sample{1234567, 0, "kg"}), FormatError);
  EXPECT_THROW(WriteFrame("stx", Sample{1, 6, "kg"}), FormatError);
  EXPECT_THROW(WriteFrame("w", Sample{1, -1, "kg"}), FormatError);
  EXPECT_THROW(WriteFrame("st", Sample{1, 3, "kg", Kind::gross, true, Status::unparsed}),
               FormatError);
  EXPECT_THROW(WriteFrame("regex", Sample{}), FormatError);
  EXPECT_THROW(WriteFrame("auto", Sample{}), FormatError);
}

}  // namespace
}  // namespace scale
