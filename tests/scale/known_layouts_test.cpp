// Every shipped layout on frames written from the published descriptions of the devices
// that send them: stable, moving, negative, net, out of range, checksums right and wrong,
// and frames of a neighbouring shape that it must leave alone. A frame of a layout framed
// as a text line is given without its line end; others whole.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "decoded_cases.h"
#include "scale/decoder.h"
#include "scale/known_layouts.h"

namespace scale {
namespace {

using namespace std::string_literals;
using namespace cases;

const Decoded checksum_fails = NoWeight(Status::error);

INSTANTIATE_TEST_SUITE_P(
    CommaSeparated, StyleDecodes,
    testing::Values(FrameCase{"header-comma-unit", "ST,GS,   1.250,kg",
                              Weight("1.250", 1.25, 3, "kg", gross, true)},
                    FrameCase{"header-comma-unit", "US,GS,   1.180,kg",
                              Weight("1.180", 1.18, 3, "kg", gross, false)},
                    FrameCase{"header-comma-unit", "ST,NT,  -0.350,kg",
                              Weight("-0.350", -0.35, 3, "kg", net, true)},
                    FrameCase{"header-comma-unit", "OL,GS,        ,kg",
                              NoWeight(Status::overload, "kg", gross, false)},
                    FrameCase{"header-comma-unit", "UL,GS,        ,kg",
                              NoWeight(Status::underload, "kg", gross, false)},
                    FrameCase{"header-comma-unit", "ST,GS,+0001.250kg", rejected},
                    FrameCase{"header-comma-unit", "ST,GS,   1.250,kg,", rejected},
                    FrameCase{"balance-header-signed", "ST,+00123.45  g",
                              Weight("123.45", 123.45, 2, "g", unknown, true)},
                    FrameCase{"balance-header-signed", "US,-00183.96  g",
                              Weight("-183.96", -183.96, 2, "g", unknown, false)},
                    FrameCase{"balance-header-signed", "ST,+0001.234 kg",
                              Weight("1.234", 1.234, 3, "kg", unknown, true)},
                    FrameCase{"balance-header-signed", "OL,+9999999E+19",
                              NoWeight(Status::overload, "", unknown, false)},
                    FrameCase{"balance-header-signed", "OL,-9999999E+19",
                              NoWeight(Status::underload, "", unknown, false)},
                    FrameCase{"balance-header-signed", "QT,+00001234 PC", rejected},
                    FrameCase{"balance-header-signed", "ST,+00123.45  g ", rejected}));

INSTANTIATE_TEST_SUITE_P(
    StxEtx, StyleDecodes,
    testing::Values(FrameCase{"stx-etx-status-letter", "\x02   12.50G\x03",
                              Weight("12.50", 12.5, 2, "", gross, true)},
                    FrameCase{"stx-etx-status-letter", "\x02   12.35M\x03",
                              Weight("12.35", 12.35, 2, "", unknown, false)},
                    FrameCase{"stx-etx-status-letter", "\x02-   1.25N\x03",
                              Weight("-1.25", -1.25, 2, "", net, true)},
                    FrameCase{"stx-etx-status-letter", "\x02        O\x03",
                              NoWeight(Status::overload, "", unknown, false)},
                    FrameCase{"stx-etx-status-letter", "\x02   12.50X\x03", rejected},
                    FrameCase{"stx-etx-status-letter", "\x02   12.50G\r", rejected},
                    FrameCase{"stx-etx-status-columns", "\x02   12.50G  - kg\x03",
                              Weight("12.50", 12.5, 2, "kg", gross, true)},
                    FrameCase{"stx-etx-status-columns", "\x02   12.35GM -   \x03",
                              Weight("12.35", 12.35, 2, "", gross, false)},
                    FrameCase{"stx-etx-status-columns", "\x02-   1.25N  - kg\x03",
                              Weight("-1.25", -1.25, 2, "kg", net, true)},
                    FrameCase{"stx-etx-status-columns", "\x02    0.00G Z- kg\x03",
                              Weight("0.00", 0, 2, "kg", gross, true)},
                    FrameCase{"stx-etx-status-columns", "\x02        O  - kg\x03",
                              NoWeight(Status::overload, "kg", unknown, true)},
                    FrameCase{"stx-sign-unit-mode", "\x02   12.50 KG GR  \r\n",
                              Weight("12.50", 12.5, 2, "kg", gross, true)},
                    FrameCase{"stx-sign-unit-mode", "\x02   12.35 KG GR M\r\n",
                              Weight("12.35", 12.35, 2, "kg", gross, false)},
                    FrameCase{"stx-sign-unit-mode", "\x02-   1.25 KG NT -\r\n",
                              Weight("-1.25", -1.25, 2, "kg", net, true)},
                    FrameCase{"stx-sign-unit-mode", "\x02         KG GR O\r\n",
                              NoWeight(Status::overload, "kg", gross, true)},
                    FrameCase{"stx-sign-unit-mode", "\x02   12.50 KG XX  \r\n", rejected},
                    FrameCase{"stx-status-byte-offset", "\x02i   0.000kg\r\x03",
                              Weight("0.000", 0, 3, "kg", gross, true)},
                    FrameCase{"stx-status-byte-offset",
                              "\x02"
                              "a  12.500kg\r\x03",
                              Weight("12.500", 12.5, 3, "kg", gross, true)},
                    FrameCase{"stx-status-byte-offset", "\x02!  12.480kg\r\x03",
                              Weight("12.480", 12.48, 3, "kg", gross, false)},
                    FrameCase{"stx-status-byte-offset",
                              "\x02"
                              "b-  0.250kg\r\x03",
                              Weight("-0.250", -0.25, 3, "kg", net, true)},
                    FrameCase{"stx-status-byte-offset", "\x02\x10  12.500kg\r\x03", rejected},
                    FrameCase{"cr-etx-status-unit-mode", "\r   12.50 kgG\x03",
                              Weight("12.50", 12.5, 2, "kg", gross, true)},
                    FrameCase{"cr-etx-status-unit-mode", "\r   12.35MkgG\x03",
                              Weight("12.35", 12.35, 2, "kg", gross, false)},
                    FrameCase{"cr-etx-status-unit-mode", "\r-   1.25 kgN\x03",
                              Weight("-1.25", -1.25, 2, "kg", net, true)},
                    FrameCase{"cr-etx-status-unit-mode", "\r        OkgG\x03",
                              NoWeight(Status::overload, "kg", gross, true)}));

INSTANTIATE_TEST_SUITE_P(
    Checksums, StyleDecodes,
    testing::Values(
        FrameCase{"stx-xor-hex-decimals", "\x02+00125031E\x03",
                  Weight("1.250", 1.25, 3, "", unknown, unsaid)},
        FrameCase{"stx-xor-hex-decimals", "\x02+00125031F\x03", checksum_fails},
        FrameCase{"stx-xor-hex-decimals", "\x02-000125219\x03",
                  Weight("-1.25", -1.25, 2, "", unknown, unsaid)},
        FrameCase{"stx-xor-hex-decimals", "\x02+00000001B\x03",
                  Weight("0", 0, 0, "", unknown, unsaid)},
        FrameCase{"stx-xor-hex-decimals", "\x02+001250914\x03", rejected},
        FrameCase{"request-reply-addressed-xor",
                  "\x02"
                  "AB+00125031D\x03",
                  Weight("1.250", 1.25, 3, "", gross, unsaid)},
        FrameCase{"request-reply-addressed-xor",
                  "\x02"
                  "AC+00025031D\x03",
                  Weight("0.250", 0.25, 3, "", tare, unsaid)},
        FrameCase{"request-reply-addressed-xor",
                  "\x02"
                  "AD-00012531D\x03",
                  Weight("-0.125", -0.125, 3, "", net, unsaid)},
        FrameCase{"request-reply-addressed-xor",
                  "\x02"
                  "AB+00125030D\x03",
                  checksum_fails},
        FrameCase{"header-letters-xor-hex", "WG004.139kg3D\r\n",
                  Weight("4.139", 4.139, 3, "kg", gross, unsaid)},
        FrameCase{"header-letters-xor-hex", "WG004.139kg3C\r\n", checksum_fails},
        FrameCase{"header-letters-xor-hex", "WN010.000kg3A\r\n",
                  Weight("10.000", 10, 3, "kg", net, unsaid)},
        FrameCase{"header-letters-xor-hex", "WN-01.250kg20\r\n",
                  Weight("-1.250", -1.25, 3, "kg", net, unsaid)},
        FrameCase{"header-letters-xor-hex", "         OL23\r\n", NoWeight(Status::overload)},
        FrameCase{"header-letters-xor-hex", "         LO23\r\n", NoWeight(Status::underload)},
        FrameCase{"header-letters-xor-hex", "WG004.139kg\r\n", rejected},
        FrameCase{"header-letters-xor-hex", "WG004.139kg3d\r\n",
                  Weight("4.139", 4.139, 3, "kg", gross, unsaid)},
        FrameCase{"soh-stx-bcc-eot", "\x01\x02S 01.250kgg\x03\x04",
                  Weight("1.250", 1.25, 3, "kg", unknown, true)},
        FrameCase{"soh-stx-bcc-eot", "\x01\x02S 01.250kgf\x03\x04", checksum_fails},
        FrameCase{"soh-stx-bcc-eot", "\x01\x02U 01.235kgb\x03\x04",
                  Weight("1.235", 1.235, 3, "kg", unknown, false)},
        FrameCase{"soh-stx-bcc-eot", "\x01\x02S-00.125kgj\x03\x04",
                  Weight("-0.125", -0.125, 3, "kg", unknown, true)},
        FrameCase{"soh-stx-bcc-eot", "\x01\x02S 02.756LBe\x03\x04",
                  Weight("2.756", 2.756, 3, "lb", unknown, true)},
        FrameCase{"addressed-sum-hex", "01PS+000123.449\r\n",
                  Weight("123.4", 123.4, 1, "", unknown, true)},
        FrameCase{"addressed-sum-hex", "01PS+000123.448\r\n", checksum_fails}));

INSTANTIATE_TEST_SUITE_P(
    ReversedAndBinary, StyleDecodes,
    testing::Values(
        FrameCase{"reversed-digits", "=000.3000", Weight("3.000", 3, 3, "", unknown, unsaid)},
        FrameCase{"reversed-digits", "=00.1000-", Weight("-1.00", -1, 2, "", unknown, unsaid)},
        FrameCase{"reversed-digits", "=05.21000", Weight("12.50", 12.5, 2, "", unknown, unsaid)},
        FrameCase{"reversed-digits", "=05.2100X", rejected},
        FrameCase{"bcd-binary", "\xFF\x43\x50\x12\x00\x00"s,
                  Weight("1.250", 1.25, 3, "kg", unknown, true)},
        FrameCase{"bcd-binary", "\xFF\x03\x35\x12\x00\x00"s,
                  Weight("1.235", 1.235, 3, "kg", unknown, false)},
        FrameCase{"bcd-binary", "\xFF\x63\x25\x01\x00\x00"s,
                  Weight("-0.125", -0.125, 3, "kg", unknown, true)},
        FrameCase{"bcd-binary", "\xFF\x83\x00\x00\x00\x00"s,
                  NoWeight(Status::overload, "kg", unknown, false)},
        FrameCase{"bcd-binary", "\xFF\x41\x55\x02\x00\x01"s,
                  Weight("25.5", 25.5, 1, "lb", unknown, true)},
        FrameCase{"bcd-binary", "\xFF\x40\x99\x99\x99\x00"s,
                  Weight("999999", 999999, 0, "kg", unknown, true)},
        FrameCase{"bcd-binary", "\xFF\x43\x5A\x12\x00\x00"s, rejected},
        FrameCase{"bcd-binary", "\xFF\x46\x50\x12\x00\x00"s, rejected}));

INSTANTIATE_TEST_SUITE_P(
    RequestReply, StyleDecodes,
    testing::Values(FrameCase{"request-reply-lf-cr", "\n 1G       5.025lb \r",
                              Weight("5.025", 5.025, 3, "lb", gross, true)},
                    FrameCase{"request-reply-lf-cr", "\n 1GM      7.650kg \r",
                              Weight("7.650", 7.65, 3, "kg", gross, false)},
                    FrameCase{"request-reply-lf-cr", "\n 1N     -10.000kg \r",
                              Weight("-10.000", -10, 3, "kg", net, true)},
                    FrameCase{"request-reply-lf-cr", "\nO1G      12.600kg \r",
                              NoWeight(Status::overload, "kg", gross, true)},
                    FrameCase{"request-reply-lf-cr", "\nE1G  ----------   \r",
                              NoWeight(Status::error, "", gross, true)},
                    FrameCase{"request-reply-lf-cr", "\n 1T       2.500kg \r",
                              Weight("2.500", 2.5, 3, "kg", tare, true)},
                    FrameCase{"request-reply-lf-cr", "\n 1G      5.025lb \r", rejected},
                    FrameCase{"balance-reply-stability-marker", "SI ?       18.5 kg ",
                              Weight("18.5", 18.5, 1, "kg", unknown, false)},
                    FrameCase{"balance-reply-stability-marker", "S    -      8.5 g  ",
                              Weight("-8.5", -8.5, 1, "g", unknown, true)},
                    FrameCase{"balance-reply-stability-marker", "SI ^      99.99 g  ",
                              NoWeight(Status::overload, "g", unknown, true)},
                    FrameCase{"balance-reply-stability-marker", "S S     100.00 g", rejected},
                    FrameCase{"balance-sign-first", "+   123.56 g  ",
                              Weight("123.56", 123.56, 2, "g", unknown, unsaid)},
                    FrameCase{"balance-sign-first", "-     8.50 g  ",
                              Weight("-8.50", -8.5, 2, "g", unknown, unsaid)},
                    FrameCase{"balance-sign-first", "+    0.031    ",
                              Weight("0.031", 0.031, 3, "", unknown, unsaid)},
                    FrameCase{"balance-sign-first", "+   123.56 g", rejected},
                    FrameCase{"request-reply-w-legend", "  12.50 KG GR",
                              Weight("12.50", 12.5, 2, "kg", gross, true)},
                    FrameCase{"request-reply-w-legend", "  12.35 KG gr",
                              Weight("12.35", 12.35, 2, "kg", gross, false)},
                    FrameCase{"request-reply-w-legend", " --oL-- KG GR",
                              NoWeight(Status::overload, "kg", gross, true)},
                    FrameCase{"request-reply-w-legend", "  12.50 KG XX", rejected}));

INSTANTIATE_TEST_SUITE_P(
    Tickets, StyleDecodes,
    testing::Values(FrameCase{"ticket-label-first", "GROSS 25.00 LB",
                              Weight("25.00", 25, 2, "LB", gross, unsaid)},
                    FrameCase{"ticket-label-first", "TARE 1.48 LB",
                              Weight("1.48", 1.48, 2, "LB", tare, unsaid)},
                    FrameCase{"ticket-label-first", "NET 23.52 LB",
                              Weight("23.52", 23.52, 2, "LB", net, unsaid)},
                    FrameCase{"ticket-label-first", "ID. NO. 123456", rejected},
                    FrameCase{"ticket-label-colon", "Net: 25.6lb",
                              Weight("25.6", 25.6, 1, "lb", net, unsaid)},
                    FrameCase{"ticket-label-colon", "Gross: 35.9lb",
                              Weight("35.9", 35.9, 1, "lb", gross, unsaid)},
                    FrameCase{"ticket-label-colon", "Time: 11:30:52", rejected},
                    FrameCase{"ticket-legend-last", "  55.00 lb G",
                              Weight("55.00", 55, 2, "lb", gross, unsaid)},
                    FrameCase{"ticket-legend-last", "  10.30 lb TR",
                              Weight("10.30", 10.3, 2, "lb", tare, unsaid)},
                    FrameCase{"ticket-legend-last", "  25.60 lb N",
                              Weight("25.60", 25.6, 2, "lb", net, unsaid)}));

INSTANTIATE_TEST_SUITE_P(
    BalancePrintLines, StyleDecodes,
    testing::Values(FrameCase{"balance-marker-sign-apart", "      1832.0 g  ",
                              Weight("1832.0", 1832, 1, "g", unknown, true)},
                    FrameCase{"balance-marker-sign-apart", "?-     18.32 g  ", rejected},
                    FrameCase{"balance-marker-sign-apart", "?      18.32 g  ",
                              Weight("18.32", 18.32, 2, "g", unknown, false)},
                    FrameCase{"balance-marker-sign-apart", "  -    0.125 kg ",
                              Weight("-0.125", -0.125, 3, "kg", unknown, true)},
                    FrameCase{"balance-marker-sign-apart", "^     220.00 g  ",
                              NoWeight(Status::overload, "g", unknown, true)},
                    FrameCase{"balance-marker-sign-apart", "v -     0.02 g  ",
                              NoWeight(Status::underload, "g", unknown, true)},
                    FrameCase{"balance-marker-sign-apart", "S      18.32 g  ", rejected},
                    FrameCase{"balance-marker-sign-apart", "      1832.0 g   ", rejected},
                    FrameCase{"balance-id-sign-first", "G#    +   1255.7 g  ",
                              Weight("1255.7", 1255.7, 1, "g", gross, true)},
                    FrameCase{"balance-id-sign-first", "N     -     8.50 kg ",
                              Weight("-8.50", -8.5, 2, "kg", net, true)},
                    FrameCase{"balance-id-sign-first", "T     +     1.48 kg ",
                              Weight("1.48", 1.48, 2, "kg", tare, true)},
                    FrameCase{"balance-id-sign-first", "N     +     8.47    ",
                              Weight("8.47", 8.47, 2, "", net, false)},
                    FrameCase{"balance-id-sign-first", "Qnt   +      125 pcs", rejected},
                    FrameCase{"balance-id-sign-first", "+   123.56 g  ", rejected},
                    FrameCase{"weight-unit-marker-after", "    192.21 g      ",
                              Weight("192.21", 192.21, 2, "g", unknown, true)},
                    FrameCase{"weight-unit-marker-after", "     12.73 g     ?",
                              Weight("12.73", 12.73, 2, "g", unknown, false)},
                    FrameCase{"weight-unit-marker-after", "    -0.595 oz    ? TOTAL",
                              Weight("-0.595", -0.595, 3, "oz", unknown, false)},
                    FrameCase{"weight-unit-marker-after", "    176.30 g       00:00:15",
                              Weight("176.30", 176.3, 2, "g", unknown, true)},
                    FrameCase{"weight-unit-marker-after", "     12.73 g     !", rejected},
                    FrameCase{"weight-unit-marker-after", "     12.73 g", rejected}));

INSTANTIATE_TEST_SUITE_P(
    UnitLetters, StyleDecodes,
    testing::Values(FrameCase{"sign-unit-letter-gn-status", "   12.50KG ",
                              Weight("12.50", 12.5, 2, "kg", gross, true)},
                    FrameCase{"sign-unit-letter-gn-status", "   12.35KGM",
                              Weight("12.35", 12.35, 2, "kg", gross, false)},
                    FrameCase{"sign-unit-letter-gn-status", "-  1.250LN ",
                              Weight("-1.250", -1.25, 3, "lb", net, true)},
                    FrameCase{"sign-unit-letter-gn-status", "  350.0GG ", rejected},
                    FrameCase{"sign-unit-letter-gn-status", "   350.0GG ",
                              Weight("350.0", 350, 1, "g", gross, true)},
                    FrameCase{"sign-unit-letter-gn-status", "    12.5TN ",
                              Weight("12.5", 12.5, 1, "t", net, true)},
                    FrameCase{"sign-unit-letter-gn-status", "    1250 G ",
                              Weight("1250", 1250, 0, "", gross, true)},
                    FrameCase{"sign-unit-letter-gn-status", "        KGO",
                              NoWeight(Status::overload, "kg", gross, true)},
                    FrameCase{"sign-unit-letter-gn-status", "-       KGO",
                              NoWeight(Status::underload, "kg", gross, true)},
                    FrameCase{"sign-unit-letter-gn-status", "   12.50KGI",
                              NoWeight(Status::error, "kg", gross, true)},
                    FrameCase{"sign-unit-letter-gn-status", "   12.50XG ", rejected},
                    FrameCase{"sign-unit-letter-gn-status", "   12.50KT ", rejected}));

TEST(KnownLayouts, AreTwelveAtLeastEachWithItsOwnNameASummaryAndASampleItDecodes) {
  const Layouts& layouts = KnownLayouts();
  EXPECT_GE(layouts.size(), 12u);
  std::set<std::string> names;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    EXPECT_TRUE(names.insert(layout.name).second);
    EXPECT_FALSE(IsBuiltInStyle(layout.name));
    EXPECT_FALSE(layout.summary.empty());
    std::string frame = layout.sample;
    // A line reaches its decoder without its end.
    if (layout.framing.IsLine()) frame.resize(frame.size() - layout.framing.end.size());
    const std::optional<Decoded> decoded = MakeDecoder(layout.name)->Decode(frame);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->status, Status::ok);
    EXPECT_TRUE(decoded->value);
  }
}

}  // namespace
}  // namespace scale
