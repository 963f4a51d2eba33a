// The frames of the indicator styles: a weight that holds still at each load and moves
// between them, written so that the hub's decoders read it back, flags included.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scale/decoder.h"
#include "frame_source.h"
#include "scale/known_layouts.h"
#include "moving_weight.h"

namespace {

TEST(MovingWeight, HoldsStillAtEachLoadThenMovesToTheNext) {
  const Motion Moves{4, 3};
  const double Loads[] = {1.250, 2.480, 0.735, 0.000, 4.905, 1.250, 2.480};
  for (uint64_t Index = 0; Index < 5 * 7 + 4; ++Index) {
    const scale::Sample Sample = MovingWeight(Index, Moves);
    const uint64_t Into = Index % 7;
    const double From = Loads[Index / 7];
    const double To = Loads[Index / 7 + 1];
    EXPECT_EQ(Sample.stable, Into < 4) << Index;
    if (Into < 4) {
      EXPECT_EQ(Sample.value, From) << Index;
    } else {
      // On the way, in steps of 5 g, arriving with the last moving frame.
      EXPECT_GT(std::abs(Sample.value - From), 0.001) << Index;
      EXPECT_LE(std::abs(Sample.value - To), std::abs(From - To) + 1e-9) << Index;
      EXPECT_NEAR(std::remainder(Sample.value, 0.005), 0, 1e-9) << Index;
      if (Into == 6) {
        EXPECT_NEAR(Sample.value, To, 1e-9) << Index;
      }
    }
    EXPECT_EQ(Sample.kind, scale::Kind::net);
    EXPECT_EQ(Sample.unit, "kg");
    EXPECT_EQ(Sample.decimals, 3);
  }
}

TEST(MovingWeight, WithoutMovingFramesJumpsAndIsAlwaysStable) {
  for (uint64_t Index = 0; Index < 10; ++Index) {
    EXPECT_TRUE(MovingWeight(Index, Motion{2, 0}).stable);
  }
  EXPECT_EQ(MovingWeight(1, Motion{2, 0}).value, 1.250);
  EXPECT_EQ(MovingWeight(2, Motion{2, 0}).value, 2.480);
}

SimOptions StyleOptions(std::string Style) {
  SimOptions Options;
  Options.Style = std::move(Style);
  Options.HoldFrames = 3;
  Options.MoveFrames = 2;
  return Options;
}

class StyledFrames : public testing::TestWithParam<std::string> {};

TEST_P(StyledFrames, ReadBackAsTheMovingWeight) {
  const std::string& Style = GetParam();
  const FrameSource Next = MakeFrameSource(StyleOptions(Style), 1);
  const std::unique_ptr<scale::Decoder> Decoder = scale::MakeDecoder(Style);
  const bool Flagged = Style != "w" && Style != "number";
  for (uint64_t Index = 0; Index < 30; ++Index) {
    std::string Frame = Next();
    if (Style != "stx") {
      ASSERT_TRUE(Frame.ends_with("\r\n")) << Frame;
      Frame.resize(Frame.size() - 2);
    }
    const std::optional<scale::Decoded> Decoded = Decoder->Decode(Frame);
    ASSERT_TRUE(Decoded) << Frame;
    const scale::Sample Sample = MovingWeight(Index, Motion{3, 2});
    EXPECT_EQ(Decoded->status, scale::Status::ok) << Frame;
    EXPECT_NEAR(Decoded->value.value_or(-1), Sample.value, 1e-9) << Frame;
    EXPECT_EQ(Decoded->unit, "kg");
    if (Flagged) {
      EXPECT_EQ(Decoded->stable, Sample.stable) << Frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Styles, StyledFrames, testing::Values("w", "st", "sics", "stx", "number"));

TEST(FrameSource, ShapesTheLineStylesFramesLikeLines) {
  SimOptions Options = StyleOptions("st");
  Options.CrOnly = true;
  Options.Nul = true;
  EXPECT_EQ(MakeFrameSource(Options, 1)(), std::string("ST,NT,+0\0"
                                                       "001.250kg\r",
                                                       19));
}

TEST(FrameSource, WithoutAStyleSendsLinesAsBefore) {
  EXPECT_EQ(MakeFrameSource(SimOptions(), 1)(), "WN001.250kg\r\n");
  SimOptions Options;
  Options.LineList = "A,B";
  const FrameSource Next = MakeFrameSource(Options, 1);
  EXPECT_EQ(Next(), "A\r\n");
  EXPECT_EQ(Next(), "B\r\n");
  Options.LineList = "bad\\q";
  EXPECT_THROW(MakeFrameSource(Options, 1), UsageError);
}

// A layout's frames are its sample, whole, each time: nothing added, nothing shaped.
TEST(FrameSource, SendsEachShippedLayoutsSampleAsItStands) {
  ASSERT_FALSE(scale::KnownLayouts().empty());
  for (const scale::Layout& Layout : scale::KnownLayouts()) {
    SCOPED_TRACE(Layout.name);
    SimOptions Options;
    Options.Layout = Layout.name;
    const FrameSource Next = MakeFrameSource(Options, 1);
    EXPECT_EQ(Next(), Layout.sample);
    EXPECT_EQ(Next(), Layout.sample);
  }
}

}  // namespace
