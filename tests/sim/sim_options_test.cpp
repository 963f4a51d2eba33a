#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_options.h"

namespace {

SimOptions Parse(std::vector<std::string> Args) {
  Args.insert(Args.begin(), "indicator-sim");
  std::vector<char*> Argv;
  for (std::string& Arg : Args) Argv.push_back(Arg.data());
  Argv.push_back(nullptr);
  return ParseSimOptions(static_cast<int>(Args.size()), Argv.data());
}

TEST(SimOptions, EveryOptionReachesItsSetting) {
  const SimOptions O =
      Parse({"--com=12", "--ports-dir", "/tmp/p", "--lines",         "A,B", "--rate",
             "2.5",      "--count",     "7",      "--silence-after", "0",   "--hangup-after=3",
             "--noise",  "--seed",      "42",     "--long",          "101", "--cr-only",
             "--nul",    "--quiet"});
  EXPECT_EQ(O.ComNumber, 12);
  EXPECT_EQ(O.PortsDir, "/tmp/p");
  EXPECT_EQ(O.LineList, "A,B");
  EXPECT_EQ(O.Rate, 2.5);
  EXPECT_EQ(O.Count, 7u);
  EXPECT_EQ(O.SilenceAfter, 0u);
  EXPECT_EQ(O.HangUpAfter, 3u);
  EXPECT_EQ(O.Seed, 42u);
  EXPECT_EQ(O.LongLength, 101u);
  EXPECT_TRUE(O.Noise && O.CrOnly && O.Nul && O.Quiet);
  EXPECT_FALSE(O.Help);

  EXPECT_EQ(Parse({"--rate", "max"}).Rate, 0);
  EXPECT_EQ(Parse({"--file", "lines.txt"}).LineFile, "lines.txt");
  EXPECT_TRUE(Parse({"--help"}).Help);
  EXPECT_TRUE(Parse({"--version"}).Version);
}

TEST(SimOptions, DefaultsStreamTheWeightOnCom1TenTimesASecondForever) {
  const SimOptions O = Parse({});
  EXPECT_EQ(O.ComNumber, 1);
  EXPECT_EQ(O.Rate, 10);
  EXPECT_TRUE(O.PortsDir.empty());
  EXPECT_FALSE(O.LineList || O.LineFile || O.Count || O.SilenceAfter || O.HangUpAfter);
}

class SimOptionsReject : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SimOptionsReject, WithAUsageError) { EXPECT_THROW(Parse(GetParam()), UsageError); }

using Args = std::vector<std::string>;

INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, SimOptionsReject,
    testing::Values(Args{"--com", "0"}, Args{"--com", "257"}, Args{"--com", "x"},
                    Args{"--com", "1x"}, Args{"--com"}, Args{"--rate", "0"}, Args{"--rate", "-1"},
                    Args{"--rate", "fast"}, Args{"--rate", "inf"}, Args{"--rate", "nan"},
                    Args{"--count", "0"}, Args{"--count", "-1"}, Args{"--long", "-1"},
                    Args{"--nul=1"}, Args{"--version=2"}, Args{"--bogus"}, Args{"extra"},
                    Args{"--ports-dir", ""}, Args{"--lines", "A", "--file", "f"}));

}  // namespace

namespace {

TEST(SimOptions, StylePortsAndReplugReachTheirSettings) {
  const SimOptions O = Parse({"--style", "sics", "--hold", "5", "--move=0", "--com", "250",
                              "--count-ports", "7", "--replug-every", "1.5", "--replug-gap", "0"});
  EXPECT_EQ(O.Style, "sics");
  EXPECT_EQ(O.HoldFrames, 5u);
  EXPECT_EQ(O.MoveFrames, 0u);
  EXPECT_EQ(O.PortCount, 7);
  EXPECT_EQ(O.ReplugEvery, 1.5);
  EXPECT_EQ(O.ReplugGap, 0);

  const SimOptions Defaults = Parse({});
  EXPECT_EQ(Defaults.PortCount, 1);
  EXPECT_FALSE(Defaults.Style || Defaults.ReplugEvery);
  // Line styles' frames are shaped like lines.
  EXPECT_TRUE(Parse({"--style", "w", "--noise", "--cr-only", "--long", "20", "--nul"}).Noise);
}

INSTANTIATE_TEST_SUITE_P(
    BadStylesPortsAndReplugs, SimOptionsReject,
    testing::Values(Args{"--style", "W"}, Args{"--style", "auto"}, Args{"--style"},
                    Args{"--style", "st", "--lines", "A"}, Args{"--style", "w", "--file", "f"},
                    Args{"--style", "stx", "--noise"}, Args{"--style", "stx", "--cr-only"},
                    Args{"--style", "stx", "--long", "5"}, Args{"--style", "stx", "--nul"},
                    Args{"--hold", "5"}, Args{"--move", "5"}, Args{"--style", "w", "--hold", "0"},
                    Args{"--count-ports", "0"}, Args{"--count-ports", "257"},
                    Args{"--com", "250", "--count-ports", "8"}, Args{"--replug-every", "0"},
                    Args{"--replug-every", "-1"}, Args{"--replug-every", "inf"},
                    Args{"--replug-gap", "1"}, Args{"--replug-every", "1", "--replug-gap", "-1"}));

INSTANTIATE_TEST_SUITE_P(
    BadRequestsAndKeys, SimOptionsReject,
    testing::Values(Args{"--answer-to", ""}, Args{"--answer-to", "A,B"}, Args{"--answer-to", "\\q"},
                    Args{"--answer-to", "SI", "--on-signal"}, Args{"--on-signal", "--count", "3"},
                    Args{"--answer-to", "SI", "--replug-every", "1"}, Args{"--on-signal=1"}));

TEST(SimOptions, LineTakesSpeedDataBitsParityAndStopBits) {
  EXPECT_FALSE(Parse({}).Line);
  EXPECT_EQ(Parse({"--line", "19200:7E1"}).Line, (SimLine{19200, 7, 'E', false}));
  EXPECT_EQ(Parse({"--line=4800:8N2"}).Line, (SimLine{4800, 8, 'N', true}));
  EXPECT_EQ(Parse({"--line", "300:5M1.5"}).Line, (SimLine{300, 5, 'M', true}));
}

INSTANTIATE_TEST_SUITE_P(BadLines, SimOptionsReject,
                         testing::Values(Args{"--line", "9600"}, Args{"--line", "0:8N1"},
                                         Args{"--line", "9600:9N1"}, Args{"--line", "9600:8X1"},
                                         Args{"--line", "9600:8N3"}, Args{"--line", "fast:8N1"},
                                         Args{"--line", "9600:8n1"}, Args{"--line"}));

TEST(SimOptions, LayoutNamesAShippedLayoutAndGoesWithWhenAndWhereOptions) {
  EXPECT_FALSE(Parse({}).Layout);
  EXPECT_EQ(Parse({"--layout", "bcd-binary"}).Layout, "bcd-binary");
  const Args With[] = {{"--rate", "max", "--count", "3"},
                       {"--answer-to", "\\x11"},
                       {"--on-signal"},
                       {"--count-ports", "2", "--replug-every", "1"},
                       {"--line", "9600:7E1", "--silence-after", "2", "--seed", "1"}};
  for (Args Others : With) {
    Others.insert(Others.begin(), {"--layout=soh-stx-bcc-eot"});
    EXPECT_EQ(Parse(Others).Layout, "soh-stx-bcc-eot") << testing::PrintToString(Others);
  }
}

TEST(SimOptions, LayoutRefusesOptionsThatGiveOrShapeFramesNamingThem) {
  struct Case {
    Args Given;
    std::string Message;
  };
  const std::string Refused =
      "--layout: its frames are the layout's sample as it stands, not "
      "given or shaped by ";
  const Case Cases[] = {
      {{"--layout", "no-such"}, "--layout: no shipped layout 'no-such'"},
      {{"--layout", ""}, "--layout: no shipped layout ''"},
      {{"--layout", "w"}, "--layout: no shipped layout 'w'"},
      {{"--layout"}, "--layout: missing value"},
      {{"--layout", "bcd-binary", "--lines", "A"}, Refused + "--lines"},
      {{"--file", "f", "--layout", "bcd-binary"}, Refused + "--file"},
      {{"--layout", "bcd-binary", "--style", "w"}, Refused + "--style"},
      {{"--layout", "bcd-binary", "--hold", "2", "--move", "1"}, Refused + "--hold and --move"},
      {{"--layout", "bcd-binary", "--long", "9", "--nul", "--noise", "--cr-only"},
       Refused + "--long, --nul, --noise and --cr-only"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Given));
    try {
      Parse(C.Given);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& E) {
      EXPECT_EQ(E.what(), C.Message);
    }
  }
}

TEST(SimOptions, ScriptPlaysALayoutAndItsStepsAreChecked) {
  EXPECT_EQ(
      Parse({"--layout", "stx-etx-status-letter", "--script", "empty:5,moving,still:5"}).Script,
      "empty:5,moving,still:5");
  struct Case {
    Args Given;
    std::string Message;
  };
  const Case Cases[] = {
      {{"--script", "empty"}, "--script: it plays a layout's frames: name one with --layout"},
      {{"--layout", "bcd-binary", "--script", "empty,full"},
       "--script: 'full': each step is empty, moving, still or negative, with :FRAMES or without"},
      {{"--layout", "bcd-binary", "--script", "still:0"},
       "--script: 'still:0': FRAMES is a whole number from 1"},
      {{"--layout", "bcd-binary", "--script", "still", "--on-signal"},
       "--script: not with --answer-to or --on-signal (SIGUSR1 ends its steps)"},
      {{"--layout-file", "/nonexistent/l.toml", "--layout", "x"},
       "--layout-file: /nonexistent/l.toml: cannot be read"},
      {{"--layout-file", "/nonexistent/l.toml"},
       "--layout-file: name one of its layouts with --layout"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::PrintToString(C.Given));
    try {
      Parse(C.Given);
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& E) {
      EXPECT_EQ(E.what(), C.Message);
    }
  }
}

}  // namespace
