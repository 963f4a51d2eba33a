// The reading as JSON, CSV and text: every field, absent values, and bytes that are no text.
#include <gtest/gtest.h>

#include "hub/reading_format.h"

namespace hub {
namespace {

scale::Reading NetReading() {
  scale::Reading reading;
  reading.scale = "dock1";
  reading.time_us = 1'797'410'096'123'456;  // 2026-12-16T08:34:56.123456Z
  reading.raw = "WN001.250kg";
  reading.value = 1.25;
  reading.text = "1.250";
  reading.decimals = 3;
  reading.unit = "kg";
  reading.kind = scale::Kind::net;
  reading.stable = true;
  reading.status = scale::Status::ok;
  return reading;
}

scale::Reading UnparsedReading() {
  scale::Reading reading;
  reading.scale = "dock1";
  reading.time_us = 0;
  reading.raw = std::string("\x02,\"x\xff", 5);
  return reading;
}

TEST(ReadingFormat, JsonHasEveryFieldInOrder) {
  EXPECT_EQ(ToJsonLine(NetReading()),
            R"({"scale":"dock1","time":"2026-12-16T08:34:56.123456Z","raw":"WN001.250kg",)"
            R"("value":1.25,"text":"1.250","decimals":3,"unit":"kg","kind":"net","stable":true,)"
            R"("status":"ok","inferred":[]})");
  EXPECT_EQ(ToJsonLine(UnparsedReading()),
            R"({"scale":"dock1","time":"1970-01-01T00:00:00.000000Z","raw":"\u0002,\"xÿ",)"
            R"("value":null,"text":"","decimals":0,"unit":"","kind":"unknown","stable":false,)"
            R"("status":"unparsed","inferred":[]})");
}

// What the hub inferred rather than read, in every form: the last field, the last column.
TEST(ReadingFormat, InferredPartsAreNamedInEveryForm) {
  auto guessed = NetReading();
  guessed.kind = scale::Kind::unknown;
  guessed.inferred = {.unit = true, .stable = true};
  EXPECT_TRUE(ToJsonLine(guessed).ends_with(R"("status":"ok","inferred":["unit","stable"]})"));
  EXPECT_TRUE(ToCsvRow(guessed).ends_with(",true,ok,,unit stable")) << ToCsvRow(guessed);
  EXPECT_EQ(ToText(guessed), "1.250 kg  stable  (inferred: unit, stable)");
  auto settled = NetReading();
  settled.inferred.stable = true;
  EXPECT_TRUE(ToJsonLine(settled).ends_with(R"("inferred":["stable"]})"));
  EXPECT_TRUE(ToCsvRow(settled).ends_with(",ok,,stable"));
  EXPECT_EQ(ToText(settled), "1.250 kg  stable  net  (inferred: stable)");
  auto stuck = UnparsedReading();
  stuck.repeats = 2;
  EXPECT_TRUE(ToJsonLine(stuck).ends_with(R"("status":"unparsed","repeats":2,"inferred":[]})"));
  EXPECT_TRUE(ToCsvRow(stuck).ends_with(",unparsed,2,"));
}

TEST(ReadingFormat, CsvQuotesWhatNeedsQuoting) {
  EXPECT_EQ(CsvHeader(),
            "scale,time,raw,value,text,decimals,unit,kind,stable,status,repeats,inferred");
  EXPECT_EQ(ToCsvRow(NetReading()),
            "dock1,2026-12-16T08:34:56.123456Z,WN001.250kg,1.250,1.250,3,kg,net,true,ok,,");
  EXPECT_EQ(
      ToCsvRow(UnparsedReading()),
      "dock1,1970-01-01T00:00:00.000000Z,\"\\x02,\"\"x\xC3\xBF\",,,0,,unknown,false,unparsed,,");
}

// The raw column of an unparsed frame as the CSV row writes it.
std::string RawColumn(const std::string& raw) {
  auto reading = UnparsedReading();
  reading.raw = raw;
  const std::string row = ToCsvRow(reading);
  const std::string start = "dock1,1970-01-01T00:00:00.000000Z,";
  const std::string end = ",,,0,,unknown,false,unparsed,,";
  EXPECT_EQ(row.substr(0, start.size()), start);
  EXPECT_EQ(row.substr(row.size() - end.size()), end);
  return row.substr(start.size(), row.size() - start.size() - end.size());
}

TEST(ReadingFormat, CsvKeepsEveryByteOnOneLineAndNothingASpreadsheetWouldRun) {
  const struct {
    std::string raw, column;
  } cases[] = {
      {std::string("WN\0\0"
                   "001.250kg",
                   13),
       "WN\\x00\\x00001.250kg"},
      {"ST\r\nGS", "ST\\x0D\\x0AGS"},
      {"a\\b\x7f", "a\\\\b\\x7F"},
      {"=HYPERLINK(\"http://x.invalid\")", "\"'=HYPERLINK(\"\"http://x.invalid\"\")\""},
      {"+cmd|'/C calc'!A0", "'+cmd|'/C calc'!A0"},
      {"@SUM(1+1)", "'@SUM(1+1)"},
      {"-1.250kg", "'-1.250kg"},
      {"\t=1+1", "\\x09=1+1"},
      {"-1.250", "-1.250"},
      {"+0001.250", "+0001.250"},
  };
  for (const auto& c : cases) EXPECT_EQ(RawColumn(c.raw), c.column) << c.raw;

  auto negative = NetReading();
  negative.value = -1.25;
  negative.text = "-1.250";
  EXPECT_EQ(ToCsvRow(negative),
            "dock1,2026-12-16T08:34:56.123456Z,WN001.250kg,-1.250,-1.250,3,kg,net,true,ok,,");
}

TEST(ReadingFormat, TextIsWhatAPersonReads) {
  EXPECT_EQ(ToText(NetReading()), "1.250 kg  stable  net");
  auto moving = NetReading();
  moving.stable = false;
  moving.kind = scale::Kind::unknown;
  EXPECT_EQ(ToText(moving), "1.250 kg  unstable");
  auto over = NetReading();
  over.value.reset();
  over.status = scale::Status::overload;
  over.stable = false;
  EXPECT_EQ(ToText(over), "-  unstable  net  overload");
  EXPECT_EQ(ToText(UnparsedReading()), "unparsed  \x02,\"x\xC3\xBF");
}

// A reading that stands for repeats of its frame says how many, in every form.
TEST(ReadingFormat, RepeatsAreCountedWhereThereAreAny) {
  auto stuck = UnparsedReading();
  stuck.raw = "\x02";
  stuck.repeats = 41;
  EXPECT_NE(ToJsonLine(stuck).find(R"("status":"unparsed","repeats":41,)"), std::string::npos);
  EXPECT_EQ(ToCsvRow(stuck).substr(ToCsvRow(stuck).rfind(",unparsed,")), ",unparsed,41,");
  EXPECT_EQ(ToText(stuck), "unparsed  \x02  repeats 41");
}

TEST(ReadingFormat, RawLineNamesEveryByteThatIsNoText) {
  auto frame = UnparsedReading();
  frame.raw = std::string(
      "\x02"
      "ST,GS\0\x7f\xe9\x03",
      10);
  EXPECT_EQ(ToRawLine(frame), "1970-01-01T00:00:00.000000Z  <STX>ST,GS<NUL><DEL>\\xE9<ETX>");
  frame.raw = "\x1f";
  frame.repeats = 3;
  EXPECT_EQ(ToRawLine(frame), "1970-01-01T00:00:00.000000Z  <US>  repeats 3");
}

TEST(ReadingFormat, TimesAreUtcWithMicroseconds) {
  struct Case {
    std::int64_t us;
    const char* text;
  };
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000Z"},
      {951'782'400'000'001, "2000-02-29T00:00:00.000001Z"},
      {4'107'542'399'999'999, "2100-02-28T23:59:59.999999Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatUtcMicroseconds(c.us), c.text) << c.us;
}

}  // namespace
}  // namespace hub
