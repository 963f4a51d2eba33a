// A user's pattern: its named groups found among plain, escaped and non-capturing
// parentheses and character classes, what each group says, and the patterns refused.
#include <gtest/gtest.h>

#include <string>

#include "decoded_cases.h"
#include "scale/decoder.h"
#include "scale/decoders/named_groups.h"

namespace scale {
namespace {

struct Translation {
  std::string pattern;
  std::string translated;
  std::vector<std::pair<std::string, std::size_t>> groups;
  std::size_t captures;
};

void PrintTo(const Translation& t, std::ostream* out) { *out << t.pattern; }

class NamedGroups : public testing::TestWithParam<Translation> {};

TEST_P(NamedGroups, AreNumberedAsECMAScriptCountsGroups) {
  const NamedGroupPattern result = TranslateNamedGroups(GetParam().pattern);
  EXPECT_EQ(result.pattern, GetParam().translated);
  EXPECT_EQ(result.groups, GetParam().groups);
  EXPECT_EQ(result.captures, GetParam().captures);
}

using Groups = std::vector<std::pair<std::string, std::size_t>>;

INSTANTIATE_TEST_SUITE_P(
    Patterns, NamedGroups,
    testing::Values(Translation{"(?<value>\\d+)", "(\\d+)", Groups{{"value", 1}}, 1},
                    Translation{"(\\w)(?<kind>[GN])(?<value>[-+ .\\d]+)(?<unit>\\w*)",
                                "(\\w)([GN])([-+ .\\d]+)(\\w*)",
                                Groups{{"kind", 2}, {"value", 3}, {"unit", 4}}, 4},
                    // Nothing here captures but the named group.
                    Translation{"\\((?:a)(?=b)(?!c)[(](?<value>1)", "\\((?:a)(?=b)(?!c)[(](1)",
                                Groups{{"value", 1}}, 1},
                    // Inside a class, parentheses, an escaped ']' and "(?<" are plain characters.
                    Translation{"[\\](?<x>](?<value>2)", "[\\](?<x>](2)", Groups{{"value", 1}}, 1},
                    // "[]" is an empty class in ECMAScript: the '(' after it opens a group.
                    Translation{"[](a)[^](?<value>3)", "[](a)[^](3)", Groups{{"value", 2}}, 2},
                    Translation{"(?<unit>[a-z]+) (?<value>\\d) \\k<unit>", "([a-z]+) (\\d) \\1",
                                Groups{{"unit", 1}, {"value", 2}}, 2},
                    // A digit after a back-reference must not lengthen its number.
                    Translation{"(?<value>\\d)\\k<value>0", "(\\d)\\1(?:)0", Groups{{"value", 1}},
                                1},
                    Translation{"(?<$_a1>x)", "(x)", Groups{{"$_a1", 1}}, 1}));

TEST(NamedGroups, RefuseMalformedRepeatedAndUnknownNames) {
  for (const std::string pattern : {"(?<value", "(?<>x)", "(?<1a>x)", "(?<a-b>x)", "(?<a>x)(?<a>y)",
                                    "\\k<value>(?<value>x)", "\\k<nope>"}) {
    EXPECT_THROW(TranslateNamedGroups(pattern), FormatError) << pattern;
  }
}

struct PatternCase {
  std::string pattern;
  std::string frame;
  std::optional<Decoded> expected;
};

void PrintTo(const PatternCase& c, std::ostream* out) {
  *out << c.pattern << " on " << testing::PrintToString(c.frame);
}

class PatternDecodes : public testing::TestWithParam<PatternCase> {};

TEST_P(PatternDecodes, WhatItsGroupsMatched) {
  const std::unique_ptr<Decoder> decoder = MakeDecoder("/" + GetParam().pattern + "/");
  EXPECT_EQ(decoder->Name(), "regex");
  EXPECT_EQ(decoder->Decode(GetParam().frame), GetParam().expected);
}

Decoded Read(std::string text, double value, int decimals, std::string unit = "",
             Kind kind = Kind::unknown, std::optional<bool> stable = std::nullopt) {
  return cases::Weight(std::move(text), value, decimals, std::move(unit), kind, stable);
}

const std::string kFull =
    "^(?<stable>S)?[^,]*,(?<kind>\\w+),(?<value>[-+ ]*[\\d.]+) *(?<unit>[a-z]*)$";

INSTANTIATE_TEST_SUITE_P(
    Groups, PatternDecodes,
    testing::Values(
        PatternCase{kFull, "ST,GS,+0001.250kg", Read("1.250", 1.25, 3, "kg", Kind::gross, true)},
        PatternCase{kFull, "US,NT,-  0.020 kg", Read("-0.020", -0.02, 3, "kg", Kind::net, false)},
        PatternCase{kFull, "US,TR,5", Read("5", 5, 0, "", Kind::tare, false)},
        PatternCase{kFull, "US,XY,5", Read("5", 5, 0, "", Kind::unknown, false)},
        PatternCase{kFull, "junk", std::nullopt},
        // Unanchored, the first match anywhere in the frame counts.
        PatternCase{"(?<value>\\d+\\.\\d+)", "#12 at 3.50 lb", Read("3.50", 3.5, 2)},
        // A value group that matched no number makes the frame no frame of the pattern.
        PatternCase{"w=(?<value>\\S*)", "w=abc", std::nullopt},
        PatternCase{"w=(?<value>\\d*)", "w=", std::nullopt},
        PatternCase{"(?<value>\\d+)(?<unit>kg)?", "12", Read("12", 12, 0)}));

TEST(PatternFormat, RefusesPatternsThatCannotDecodeWithOneLineSayingWhy) {
  for (const std::string format :
       {"/(?<value>\\d+/", "/\\d+/", "/(?<unit>\\w+)/", "/(?<value>\\d)(?<=x)/", "/(?<value>[0-9)/",
        "/a{2,1}(?<value>1)/", "/(?<value)/"}) {
    try {
      MakeDecoder(format);
      ADD_FAILURE() << format << " was taken";
    } catch (const FormatError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(format), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace scale
