#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "sysutils.h"

namespace {

struct Accepted {
  std::string Text;
  int32_t Value;
};

void PrintTo(const Accepted& A, std::ostream* Out) { *Out << testing::PrintToString(A.Text); }

class StrToIntAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(StrToIntAccepts, GivesTheValue) { EXPECT_EQ(StrToInt(GetParam().Text), GetParam().Value); }

INSTANTIATE_TEST_SUITE_P(Decimal, StrToIntAccepts,
                         testing::Values(Accepted{"9600", 9600}, Accepted{"0", 0},
                                         Accepted{"+300", 300}, Accepted{"-5", -5},
                                         Accepted{"   115200", 115200}, Accepted{"0009600", 9600},
                                         Accepted{"000000000000000000001", 1},
                                         Accepted{"2147483647", 2147483647},
                                         Accepted{"-2147483648", INT32_MIN}, Accepted{"-0", 0}));

INSTANTIATE_TEST_SUITE_P(Hexadecimal, StrToIntAccepts,
                         testing::Values(Accepted{"$FF", 255}, Accepted{"xff", 255},
                                         Accepted{"XaB", 0xAB}, Accepted{"0x2580", 9600},
                                         Accepted{"0X10", 16}, Accepted{"-$10", -16},
                                         Accepted{"  +0x1", 1}, Accepted{"$7FFFFFFF", 2147483647},
                                         Accepted{"-$80000000", INT32_MIN},
                                         Accepted{"$00000000000A", 10}));

class StrToIntRejects : public testing::TestWithParam<std::string> {};

TEST_P(StrToIntRejects, WithTheTextInTheMessage) {
  const std::string& Text = GetParam();
  try {
    StrToInt(Text);
    FAIL() << "accepted '" << Text << "'";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'" + Text + "' is not a valid integer value");
    EXPECT_STREQ(E.what(), E.Message().c_str());
  }
}

INSTANTIATE_TEST_SUITE_P(Malformed, StrToIntRejects,
                         testing::Values("", " ", "abc", "9600 ", "96 00", "9600a", "+", "-", "+-1",
                                         "- 1", "1.5", "1e3", "\t9600", "9600\r",
                                         std::string("96\0"
                                                     "00",
                                                     5)));

INSTANTIATE_TEST_SUITE_P(HexadecimalMalformed, StrToIntRejects,
                         testing::Values("$", "0x", "x", "$G", "0x1G", "$$1", "0x0x1", "1x1",
                                         "00x1", "$ 1"));

INSTANTIATE_TEST_SUITE_P(OutOfRange, StrToIntRejects,
                         testing::Values("2147483648", "-2147483649", "99999999999999999999",
                                         "$80000000", "$FFFFFFFF", "-$80000001", "0x100000000"));

}  // namespace
