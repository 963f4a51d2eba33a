#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>

#include "line_source.h"
#include "sim_process.h"

namespace {

struct Styled {
  std::vector<std::string> Lines;
  LineStyle Style;
  std::vector<std::string> Expected;  // the first lines sent
};

void PrintTo(const Styled& S, std::ostream* Out) { *Out << testing::PrintToString(S.Expected); }

class LineSourceStyles : public testing::TestWithParam<Styled> {};

TEST_P(LineSourceStyles, ShapeEveryLine) {
  LineSource Source(GetParam().Lines, GetParam().Style, 1);
  for (const std::string& Expected : GetParam().Expected) EXPECT_EQ(Source.Next(), Expected);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    FixedLines, LineSourceStyles,
    testing::Values(Styled{{"AB", "", "C"}, {}, {"AB\r\n", "\r\n", "C\r\n", "AB\r\n"}},
                    Styled{{"AB"}, {.CrOnly = true}, {"AB\r", "AB\r"}},
                    // Padding shows each character's column, so a reader can tell where a cut fell.
                    Styled{{"AB"}, {.Length = 5}, {"AB234\r\n"}},
                    Styled{{""}, {.Length = 12}, {"012345678901\r\n"}},
                    Styled{{"WN001.250kg"}, {.Length = 3}, {"WN0\r\n"}},
                    Styled{{"WN001.250kg"}, {.Nul = true}, {"WN001\0.250kg\r\n"s}},
                    Styled{{""}, {.Nul = true, .CrOnly = true}, {"\0\r"s}},
                    Styled{{"WN"},
                           {.Length = 4, .Nul = true},
                           {"WN\0"
                            "23\r\n"s}}));

TEST(LineSource, WeightStartsAt1250GramsAndVariesSlowlyWithinItsRange) {
  LineSource Source({}, {}, 1);
  const std::regex Reading("WN(\\d{3}\\.\\d{3})kg\r\n");
  long Lowest = 1000000, Highest = 0, Previous = 1250;  // grams
  for (int Index = 0; Index < 600; ++Index) {
    const std::string Line = Source.Next();
    std::smatch Match;
    ASSERT_TRUE(std::regex_match(Line, Match, Reading)) << Line;
    if (Index == 0) {
      EXPECT_EQ(Line, "WN001.250kg\r\n");
    }
    const long Grams = std::lround(std::stod(Match[1]) * 1000);
    EXPECT_EQ(Grams % 5, 0) << Line;
    EXPECT_LE(std::abs(Grams - Previous), 20) << Line;
    Lowest = std::min(Lowest, Grams);
    Highest = std::max(Highest, Grams);
    Previous = Grams;
  }
  EXPECT_EQ(Lowest, 500);
  EXPECT_EQ(Highest, 2000);
}

// Every noisy line is the line with one to three bytes slipped in, never CR or LF, and a
// seed always gives the same noise.
TEST(LineSource, NoiseSlipsBytesIntoLinesButKeepsTheirEnds) {
  const std::string Clean = "WN001.250kg";
  LineSource Source({Clean}, {.Noise = true}, 7);
  LineSource Again({Clean}, {.Noise = true}, 7);
  bool HighBytes = false;
  for (int Index = 0; Index < 200; ++Index) {
    const std::string Line = Source.Next();
    EXPECT_EQ(Again.Next(), Line);
    ASSERT_TRUE(Line.ends_with("\r\n")) << Line;
    const std::string Body = Line.substr(0, Line.size() - 2);
    EXPECT_EQ(Body.find_first_of("\r\n"), std::string::npos) << Body;
    EXPECT_GE(Body.size(), Clean.size() + 1);
    EXPECT_LE(Body.size(), Clean.size() + 3);
    size_t Matched = 0;  // Clean must remain, in order, within Body
    for (const char C : Body) {
      if (Matched < Clean.size() && C == Clean[Matched]) ++Matched;
      HighBytes |= static_cast<unsigned char>(C) >= 0x80;
    }
    EXPECT_EQ(Matched, Clean.size()) << Body;
  }
  EXPECT_TRUE(HighBytes);
}

struct Split {
  std::string List;
  std::vector<std::string> Lines;
};

void PrintTo(const Split& S, std::ostream* Out) { *Out << testing::PrintToString(S.List); }

class LineListSplits : public testing::TestWithParam<Split> {};

TEST_P(LineListSplits, AtUnescapedCommas) {
  EXPECT_EQ(SplitLineList(GetParam().List), GetParam().Lines);
}

INSTANTIATE_TEST_SUITE_P(Escapes, LineListSplits,
                         testing::Values(Split{"A,B", {"A", "B"}}, Split{"", {""}},
                                         Split{"A,", {"A", ""}}, Split{",", {"", ""}},
                                         Split{"A\\,B", {"A,B"}}, Split{"\\\\,", {"\\", ""}},
                                         Split{"\\x41\\x00\\xfF", {"A\0\xff"s}},
                                         Split{"\\r\\n\\t\\0", {"\r\n\t\0"s}},
                                         Split{"\xC0&", {"\xC0&"}}));

TEST(LineList, MalformedEscapesAreRefused) {
  for (const char* List : {"\\", "A\\", "\\q", "\\x4", "\\xG0", "\\x"}) {
    EXPECT_THROW(SplitLineList(List), std::invalid_argument) << List;
  }
}

TEST(LineFile, OneLinePerFileLineWithTheSameEscapes) {
  TempDir Dir;
  const std::string Path = Dir.Path() + "/lines";
  std::ofstream(Path, std::ios::binary) << "A\r\nB\\x41\n\nC,D\\\\\nlast";
  EXPECT_EQ(ReadLineFile(Path), (std::vector<std::string>{"A", "BA", "", "C,D\\", "last"}));

  std::ofstream(Path, std::ios::binary) << "only\n";
  EXPECT_EQ(ReadLineFile(Path), std::vector<std::string>{"only"});
}

TEST(LineFile, MissingEmptyOrMalformedFilesAreRefused) {
  TempDir Dir;
  EXPECT_THROW(ReadLineFile(Dir.Path() + "/missing"), std::runtime_error);
  const std::string Path = Dir.Path() + "/lines";
  std::ofstream(Path).flush();
  EXPECT_THROW(ReadLineFile(Path), std::runtime_error);
  std::ofstream(Path) << "good\nbad\\q\n";
  try {
    ReadLineFile(Path);
    FAIL();
  } catch (const std::runtime_error& E) {
    EXPECT_NE(std::string(E.what()).find("line 2"), std::string::npos) << E.what();
  }
}

}  // namespace
