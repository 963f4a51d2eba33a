// The probe's measure of a try: frames cut as a scale's link cuts them, decoded in every
// style, the most specific style winning a tie.
#include <gtest/gtest.h>

#include "hub/serial/line_probe.h"

namespace {

TEST(StyleTally, ScoresTheBytesOfATryInEveryStyle) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string style;  // the best
    int decoded, unparsed;
    bool decodes;
  };
  const std::string garbled(40, '\xd7');
  const Case cases[] = {
      {"st", "ST,NT,+0001.250kg\r\nUS,NT,+0001.260kg\r\n", "st", 2, 0, true},
      {"sics before the catch-all number", "S S      1.250 kg\r\nS D      1.260 kg\r\n", "sics", 2,
       0, true},
      {"w, a cut last frame not counted", "WN001.250kg\r\nWN001.260kg\r\nWN001.2", "w", 2, 0, true},
      {"one frame is not enough", "ST,NT,+0001.250kg\r\n", "st", 1, 0, false},
      {"more frames unparsed than decoded",
       "ST,NT,+0001.250kg\r\nST,NT,+0001.250kg\r\n?x\r\n!y\r\n#z\r\n", "st", 2, 3, false},
      {"garbled: bytes, but no frame", garbled, "stx", 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hub::StyleTally tally;
    // In two parts, as reads deliver them.
    tally.Feed(std::string_view(c.bytes).substr(0, 7));
    tally.Feed(std::string_view(c.bytes).substr(7));
    EXPECT_EQ(tally.Bytes(), c.bytes.size());
    const hub::StyleScore& best = tally.Best();
    EXPECT_EQ(best.style, c.style);
    EXPECT_EQ(best.decoded, c.decoded);
    EXPECT_EQ(best.unparsed, c.unparsed);
    EXPECT_EQ(best.Decodes(), c.decodes);
  }
}

TEST(StyleTally, KeepsTheLastFrameDecodedAsASample) {
  hub::StyleTally tally;
  tally.Feed("WN001.250kg\r\nWN002.480kg\r\n");
  EXPECT_EQ(tally.Best().sample_raw, "WN002.480kg");
  EXPECT_EQ(tally.Best().sample.text, "2.480");
  EXPECT_EQ(tally.Best().sample.unit, "kg");
}

}  // namespace
