// Every built-in style on frames as indicators send them: what each frame says, and the
// frames a style must leave to others.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "decoded_cases.h"
#include "scale/decoder.h"

namespace scale {
namespace {

using namespace std::string_literals;
using namespace cases;

TEST_P(StyleDecodes, TheFrameAsTheIndicatorMeantIt) {
  const std::unique_ptr<Decoder> decoder = MakeDecoder(GetParam().style);
  EXPECT_EQ(decoder->Name(), GetParam().style);
  EXPECT_EQ(decoder->Decode(GetParam().frame), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    W, StyleDecodes,
    testing::Values(FrameCase{"w", "WN001.250kg", Weight("1.250", 1.25, 3, "kg", net, unsaid)},
                    FrameCase{"w", "wg-00.550kg", Weight("-0.550", -0.55, 3, "kg", gross, unsaid)},
                    FrameCase{"w", "WT000.100kg", Weight("0.100", 0.1, 3, "kg", tare, unsaid)},
                    FrameCase{"w", "Wn-000.000kg", Weight("0.000", 0, 3, "kg", net, unsaid)},
                    FrameCase{"w", "WG0012.5 lb", Weight("12.5", 12.5, 1, "lb", gross, unsaid)},
                    FrameCase{"w", "WG001250g", Weight("1250", 1250, 0, "g", gross, unsaid)},
                    FrameCase{"w", "  WN001.250kg  ", Weight("1.250", 1.25, 3, "kg", net, unsaid)},
                    FrameCase{"w", "WN001.250", Weight("1.250", 1.25, 3, "", net, unsaid)},
                    FrameCase{"w", "WX001.250kg", rejected}, FrameCase{"w", "W001.250kg", rejected},
                    FrameCase{"w", "WNkg", rejected}, FrameCase{"w", "WN.kg", rejected},
                    FrameCase{"w", "WN001.250kg!", rejected},
                    FrameCase{"w", "WN001.250k g", rejected},
                    FrameCase{"w", "WN001.2.50kg", rejected},
                    FrameCase{"w",
                              "WN00\0"
                              "1.250kg"s,
                              rejected},
                    FrameCase{"w", "ST,GS,+0001.250kg", rejected}));

INSTANTIATE_TEST_SUITE_P(
    St, StyleDecodes,
    testing::Values(
        FrameCase{"st", "ST,GS,+0001.250kg", Weight("1.250", 1.25, 3, "kg", gross, true)},
        FrameCase{"st", "US,NT,-0000.020 kg", Weight("-0.020", -0.02, 3, "kg", net, false)},
        FrameCase{"st", "ST,TR,+0000.500kg", Weight("0.500", 0.5, 3, "kg", tare, true)},
        FrameCase{"st", "ST,NT,-0000.000kg", Weight("0.000", 0, 3, "kg", net, true)},
        FrameCase{"st", "ST , GS , +   12.5 lb ", Weight("12.5", 12.5, 1, "lb", gross, true)},
        FrameCase{"st", "st,gs,+0001.250kg", Weight("1.250", 1.25, 3, "kg", gross, true)},
        FrameCase{"st", "OL,GS,+9999.999kg",
                  Weight("9999.999", 9999.999, 3, "kg", gross, false, Status::overload)},
        FrameCase{"st", "OL,NT,+-------kg", NoWeight(Status::overload, "kg", net, false)},
        FrameCase{"st", "\x02ST,GS,+0001.250kg\x03", Weight("1.250", 1.25, 3, "kg", gross, true)},
        FrameCase{"st", "ST,XX,+0001.250kg", rejected}, FrameCase{"st", "SS,GS,+1kg", rejected},
        FrameCase{"st", "ST,GS,kg", rejected}, FrameCase{"st", "ST GS +0001.250kg", rejected},
        FrameCase{"st", "ST,GS,+-1kg", rejected}, FrameCase{"st", "ST,GS,+1kg,1", rejected},
        FrameCase{"st", "WN001.250kg", rejected}));

INSTANTIATE_TEST_SUITE_P(
    Sics, StyleDecodes,
    testing::Values(
        FrameCase{"sics", "S S     100.00 g", Weight("100.00", 100, 2, "g", unknown, true)},
        FrameCase{"sics", "S D      99.98 g", Weight("99.98", 99.98, 2, "g", unknown, false)},
        FrameCase{"sics", "S S    -12.345 kg", Weight("-12.345", -12.345, 3, "kg", unknown, true)},
        FrameCase{"sics", "SI S     100.00 g", Weight("100.00", 100, 2, "g", unknown, true)},
        FrameCase{"sics", "SI D       0.07 ct", Weight("0.07", 0.07, 2, "ct", unknown, false)},
        FrameCase{"sics", "S I", NoWeight(Status::error)},
        FrameCase{"sics", "SI I", NoWeight(Status::error)},
        FrameCase{"sics", "S +", NoWeight(Status::overload)},
        FrameCase{"sics", "S -", NoWeight(Status::underload)},
        FrameCase{"sics", "SI +", NoWeight(Status::overload)},
        FrameCase{"sics", "T S      25.10 g", Weight("25.10", 25.1, 2, "g", tare, true)},
        FrameCase{"sics", "T I", NoWeight(Status::error)},
        FrameCase{"sics", "Z A", NoWeight(Status::ok)},
        FrameCase{"sics", "Z +", NoWeight(Status::overload)},
        FrameCase{"sics", "ES", NoWeight(Status::error)},
        FrameCase{"sics", "EL", NoWeight(Status::error)}, FrameCase{"sics", "S X", rejected},
        FrameCase{"sics", "S S", rejected}, FrameCase{"sics", "S S abc g", rejected},
        FrameCase{"sics", "SS 100.00 g", rejected}, FrameCase{"sics", "S I 5 g", rejected},
        FrameCase{"sics", "Z S 5 g", rejected}, FrameCase{"sics", "T D 5 g", rejected},
        FrameCase{"sics", "S A", rejected}, FrameCase{"sics", "S S 100.00 g/l", rejected},
        FrameCase{"sics", "E", rejected}));

// STX, status A B C, six weight digits, six tare digits, CR, then the checksum if any.
// A '-' is 3 decimals counted by one; B '0' gross, positive, in range, still, kg; C ' '
// no further unit.
std::string Stx(char a, char b, char c, std::string weight, std::string checksum = "") {
  return "\x02"s + a + b + c + weight + "000000\r" + checksum;
}

INSTANTIATE_TEST_SUITE_P(
    Stx, StyleDecodes,
    testing::Values(
        FrameCase{"stx", Stx('-', '0', ' ', "001250"), Weight("1.250", 1.25, 3, "kg", gross, true)},
        // The checksum byte of that frame, worked out by hand: the bytes sum to 0x2D4.
        FrameCase{"stx", Stx('-', '0', ' ', "001250", "\x2c"),
                  Weight("1.250", 1.25, 3, "kg", gross, true)},
        FrameCase{"stx", Stx('-', '0', ' ', "001250", "\x2d"), NoWeight(Status::error)},
        // Net, negative, in motion.
        FrameCase{"stx", Stx('-', ';', ' ', "001250", "\x21"),
                  Weight("-1.250", -1.25, 3, "kg", net, false)},
        FrameCase{"stx", Stx('-', '4', ' ', "999999"),
                  Weight("999.999", 999.999, 3, "kg", gross, true, Status::overload)},
        FrameCase{"stx", Stx('-', '6', ' ', "000100"),
                  Weight("-0.100", -0.1, 3, "kg", gross, true, Status::underload)},
        FrameCase{"stx", Stx('-', '4', ' ', "------"),
                  NoWeight(Status::overload, "kg", gross, true)},
        FrameCase{"stx", Stx('-', ' ', ' ', "  1250"), Weight("1.250", 1.25, 3, "lb", gross, true)},
        FrameCase{"stx", Stx(')', '0', '!', "001250"), Weight("12500", 12500, 0, "g", gross, true)},
        FrameCase{"stx", Stx('(', '0', '"', "001250"),
                  Weight("125000", 125000, 0, "t", gross, true)},
        FrameCase{"stx", Stx('*', '0', '#', "001250"), Weight("1250", 1250, 0, "oz", gross, true)},
        FrameCase{"stx", Stx('+', '0', '$', "001250"), Weight("125.0", 125, 1, "u4", gross, true)},
        FrameCase{"stx", Stx(',', '0', '%', "001250"), Weight("12.50", 12.5, 2, "u5", gross, true)},
        FrameCase{"stx", Stx('.', '0', '&', "001250"),
                  Weight("0.1250", 0.125, 4, "ton", gross, true)},
        FrameCase{"stx", Stx('/', '0', '\'', "001250"),
                  Weight("0.01250", 0.0125, 5, "", gross, true)},
        FrameCase{"stx", Stx('-', '0', ' ', "0012a0"), rejected},
        FrameCase{"stx", Stx('-', '0', ' ', "0012 0"), rejected},
        FrameCase{"stx", Stx('-', '0', ' ', "00125"), rejected},
        FrameCase{"stx", Stx('-', '0', ' ', "001250", "\x2c\x2c"), rejected},
        FrameCase{"stx", "-0 001250000000\r", rejected},
        FrameCase{"stx", "\x02-0 001250000000\n", rejected}));

// The catch-all: the first number and what the frame says of it beyond doubt; its unit is
// always marked inferred (CatchAll).
INSTANTIATE_TEST_SUITE_P(
    Number, StyleDecodes,
    testing::Values(
        FrameCase{"number", "   1.250 kg", CatchAll("1.250", 1.25, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "GS  -12.5lb", CatchAll("-12.5", -12.5, 1, "lb", unknown, unsaid)},
        FrameCase{"number", "Weight: 0042 g", CatchAll("42", 42, 0, "g", unknown, unsaid)},
        FrameCase{"number", "N.W. +3.20KG", CatchAll("3.20", 3.2, 2, "KG", unknown, unsaid)},
        FrameCase{"number", ".5kg", CatchAll("0.5", 0.5, 1, "kg", unknown, unsaid)},
        FrameCase{"number", "12.", CatchAll("12", 12, 0, "", unknown, unsaid)},
        FrameCase{"number", "-0.000", CatchAll("0.000", 0, 3, "", unknown, unsaid)},
        FrameCase{"number", "A-B 7 pcs 8 kg", CatchAll("7", 7, 0, "pcs", unknown, unsaid)},
        FrameCase{"number", "\x02 1.5\tkg\x03", CatchAll("1.5", 1.5, 1, "kg", unknown, unsaid)},
        FrameCase{"number", "kg", rejected}, FrameCase{"number", "", rejected},
        FrameCase{"number", "+-.", rejected}, FrameCase{"number", "\x02\x03\r", rejected}));

// Signs apart from their digits: the weight's sign when nothing but blanks, a control byte
// or a marker stands before them; a dash after a letter or a digit is no sign.
INSTANTIATE_TEST_SUITE_P(
    NumberSigns, StyleDecodes,
    testing::Values(
        FrameCase{"number", "-   12.345 kg",
                  CatchAll("-12.345", -12.345, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "+   12.345 kg", CatchAll("12.345", 12.345, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "-\t 0.5 g", CatchAll("-0.5", -0.5, 1, "g", unknown, unsaid)},
        FrameCase{"number", "- .5 g", CatchAll("-0.5", -0.5, 1, "g", unknown, unsaid)},
        FrameCase{"number", "-    0.000 kg", CatchAll("0.000", 0, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "\x02-  12.345kg",
                  CatchAll("-12.345", -12.345, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "NET: -  3.25 lb", CatchAll("-3.25", -3.25, 2, "lb", unknown, unsaid)},
        FrameCase{"number", "ID-  5 kg", CatchAll("5", 5, 0, "kg", unknown, unsaid)},
        FrameCase{"number", "7-  5 kg", CatchAll("7", 7, 0, "", unknown, unsaid)},
        FrameCase{"number", "- - 5 kg", CatchAll("-5", -5, 0, "kg", unknown, unsaid)},
        FrameCase{"number", "-   kg 5", CatchAll("5", 5, 0, "", unknown, unsaid)},
        FrameCase{"number", "-   ", rejected}));

// The frame's own word on stability, before or after the weight; nothing said, nothing set.
INSTANTIATE_TEST_SUITE_P(
    NumberMarkers, StyleDecodes,
    testing::Values(
        FrameCase{"number", "? -   12.345 kg",
                  CatchAll("-12.345", -12.345, 3, "kg", unknown, false)},
        FrameCase{"number", "12.345 kg ?", CatchAll("12.345", 12.345, 3, "kg", unknown, false)},
        FrameCase{"number", "SI ?       18.5 kg ", CatchAll("18.5", 18.5, 1, "kg", unknown, false)},
        FrameCase{"number", "US,GS,+0001.250kg", CatchAll("1.250", 1.25, 3, "kg", unknown, false)},
        FrameCase{"number", "ST,GS,+0001.250kg", CatchAll("1.250", 1.25, 3, "kg", unknown, true)},
        FrameCase{"number", "12.5 kg ST", CatchAll("12.5", 12.5, 1, "kg", unknown, true)},
        FrameCase{"number", "ST 12.5 kg ?", CatchAll("12.5", 12.5, 1, "kg", unknown, false)},
        // A question mark touching a letter or digit is a byte like another (a checksum).
        FrameCase{"number", "+00125031E?", CatchAll("125031", 125031, 0, "", unknown, unsaid)},
        FrameCase{"number", "12.5kg?", CatchAll("12.5", 12.5, 1, "kg", unknown, unsaid)},
        FrameCase{"number", "?12.5 g", CatchAll("12.5", 12.5, 1, "g", unknown, unsaid)},
        // Words that only hold ST or US are no marker.
        FrameCase{"number", "STATUS 12.5 kg", CatchAll("12.5", 12.5, 1, "kg", unknown, unsaid)},
        FrameCase{"number", "USB 12.5 kg", CatchAll("12.5", 12.5, 1, "kg", unknown, unsaid)},
        FrameCase{"number", "st 12.5 kg", CatchAll("12.5", 12.5, 1, "kg", unknown, unsaid)},
        // SICS's D (dynamic) and a lone M are no marker the catch-all trusts.
        FrameCase{"number", "S D      99.98 g", CatchAll("99.98", 99.98, 2, "g", unknown, unsaid)},
        FrameCase{"number", "12.5 kg M", CatchAll("12.5", 12.5, 1, "kg", unknown, unsaid)}));

// Continuous strings: STX, sign, weight, a one-letter unit, G or N, M while moving.
INSTANTIATE_TEST_SUITE_P(
    NumberUnitLetters, StyleDecodes,
    testing::Values(
        FrameCase{"number", "\x02-  12.345KNM", CatchAll("-12.345", -12.345, 3, "kg", net, false)},
        FrameCase{"number", "\x02   12.345KN ", CatchAll("12.345", 12.345, 3, "kg", net, unsaid)},
        FrameCase{"number", "\x02   12.345LG ", CatchAll("12.345", 12.345, 3, "lb", gross, unsaid)},
        FrameCase{"number", "\x02   12.345LGM", CatchAll("12.345", 12.345, 3, "lb", gross, false)},
        FrameCase{"number", "12.345 kgN", CatchAll("12.345", 12.345, 3, "kg", net, unsaid)},
        FrameCase{"number", "12.345 K", CatchAll("12.345", 12.345, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "12.345k", CatchAll("12.345", 12.345, 3, "kg", unknown, unsaid)},
        FrameCase{"number", "12.345 L", CatchAll("12.345", 12.345, 3, "lb", unknown, unsaid)},
        // The longest unit first: KG is the unit, not K and G.
        FrameCase{"number", "12.345KG", CatchAll("12.345", 12.345, 3, "KG", unknown, unsaid)},
        FrameCase{"number", "12.345KGM", CatchAll("12.345", 12.345, 3, "kg", gross, false)},
        FrameCase{"number", "12.345 ozt", CatchAll("12.345", 12.345, 3, "ozt", unknown, unsaid)},
        FrameCase{"number", "12.345 dwt", CatchAll("12.345", 12.345, 3, "dwt", unknown, unsaid)},
        FrameCase{"number", "12.345 ct", CatchAll("12.345", 12.345, 3, "ct", unknown, unsaid)},
        FrameCase{"number", "12.345 mg", CatchAll("12.345", 12.345, 3, "mg", unknown, unsaid)},
        FrameCase{"number", "12.345 t", CatchAll("12.345", 12.345, 3, "t", unknown, unsaid)},
        FrameCase{"number", "12.345 N", CatchAll("12.345", 12.345, 3, "N", unknown, unsaid)},
        FrameCase{"number", "12.345 LB", CatchAll("12.345", 12.345, 3, "LB", unknown, unsaid)},
        // Letters that are no unit give none: G (gross, or grams?), T (tare), words, codes
        // followed by anything but G/N and M.
        FrameCase{"number", "12.345 G", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 T", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 KNM", CatchAll("12.345", 12.345, 3, "kg", net, false)},
        FrameCase{"number", "12.345 KNX", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 kgs", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 kgGS", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 GR", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 Pa", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        FrameCase{"number", "12.345 xyz kg", CatchAll("12.345", 12.345, 3, "", unknown, unsaid)},
        // A word after the number that is no unit may still be a marker.
        FrameCase{"number", "12.345US", CatchAll("12.345", 12.345, 3, "", unknown, false)}));

TEST(MakeDecoder, RefusesANameThatIsNoStyleSayingWhichOnesAre) {
  for (const std::string format : {"", "W", "auto", "sics2", "/", "x/"}) {
    try {
      MakeDecoder(format);
      ADD_FAILURE() << format;
    } catch (const FormatError& error) {
      EXPECT_NE(std::string(error.what()).find("'" + format + "'"), std::string::npos);
      EXPECT_NE(std::string(error.what()).find("w, st, sics, stx, number"), std::string::npos);
    }
  }
}

TEST(MakeDecoder, OnlySicsHasCommandsOfItsOwn) {
  EXPECT_EQ(MakeDecoder("sics")->TareCommand(), "T\r\n");
  EXPECT_EQ(MakeDecoder("sics")->ZeroCommand(), "Z\r\n");
  for (const std::string format : {"w", "st", "stx", "number", "/(?<value>\\d+)/"}) {
    EXPECT_EQ(MakeDecoder(format)->TareCommand(), std::nullopt) << format;
    EXPECT_EQ(MakeDecoder(format)->ZeroCommand(), std::nullopt) << format;
  }
}

// A number far longer than any weight is still taken whole.
TEST(NumberStyle, KeepsEveryDigitOfAVeryLongNumber) {
  const std::string digits(200, '9');
  const std::optional<Decoded> decoded = MakeDecoder("number")->Decode("0" + digits + ".5 kg");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->text, digits + ".5");
  EXPECT_EQ(decoded->decimals, 1);
  EXPECT_DOUBLE_EQ(*decoded->value, 1e200);
}

}  // namespace
}  // namespace scale
