#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sysutils.h"

namespace {

struct Converted {
  std::string Ansi;
  std::string Utf8;
};

void PrintTo(const Converted& C, std::ostream* Out) { *Out << testing::PrintToString(C.Ansi); }

class AnsiToUtf8Converts : public testing::TestWithParam<Converted> {};

TEST_P(AnsiToUtf8Converts, ByteForCharacter) {
  EXPECT_EQ(AnsiToUtf8(GetParam().Ansi), GetParam().Utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Windows1251, AnsiToUtf8Converts,
    testing::Values(Converted{"WN001.250kg", "WN001.250kg"}, Converted{"", ""},
                    Converted{std::string("WN\0kg", 5), std::string("WN\0kg", 5)},
                    Converted{"\x7F", "\x7F"},
                    Converted{"\xCF\xEE\xE4\xEA\xEB\xFE\xF7\xE8\xF2\xFC", "Подключить"},
                    Converted{"\xCE\xF8\xE8\xE1\xEA\xE0 ", "Ошибка "},
                    Converted{"\xC0\xDF\xE0\xFF", "АЯая"}, Converted{"\xA8\xB8", "Ёё"},
                    Converted{"\xB9\x88\x99", "№€™"}, Converted{"\x80\xBF", "Ђї"},
                    Converted{"\xA0\xAD", "\u00A0\u00AD"}, Converted{"\x98", "\u0098"}));

// One for one: every byte is one well-formed character, and no two bytes share one.
TEST(AnsiToUtf8, EveryByteIsItsOwnCharacter) {
  std::set<std::string> Seen;
  for (int Byte = 0; Byte < 256; ++Byte) {
    const std::string Utf8 = AnsiToUtf8(std::string(1, static_cast<char>(Byte)));
    ASSERT_FALSE(Utf8.empty()) << "byte " << Byte;
    const unsigned char Lead = Utf8[0];
    size_t Length = 0;  // a stray continuation or overlong lead byte stays 0
    if (Lead < 0x80) {
      Length = 1;
    } else if (Lead >= 0xC2 && Lead < 0xE0) {
      Length = 2;
    } else if (Lead >= 0xE0 && Lead < 0xF0) {
      Length = 3;
    }
    ASSERT_EQ(Utf8.size(), Length) << "byte " << Byte;
    for (size_t I = 1; I < Utf8.size(); ++I) {
      EXPECT_EQ(static_cast<unsigned char>(Utf8[I]) & 0xC0, 0x80) << "byte " << Byte;
    }
    EXPECT_TRUE(Seen.insert(Utf8).second) << "byte " << Byte;
  }
}

}  // namespace
