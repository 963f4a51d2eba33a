// Typing into the two boxes: automatic completion from their item lists.

#include <string>

#include "window_fixture.h"

namespace {

struct TypingCase {
  const char* Box;
  std::string Keys;
  std::string Text;
};

TEST_F(IndicatorWindowTest, TypingCompletesToTheFirstItemBeginningWithTheText) {
  const TypingCase Cases[] = {
      {"ComboSpeed", "3", "300"},
      {"ComboSpeed", "38", "38400"},  // the completed tail is selected: typing replaces it
      {"ComboSpeed", "3\b", "3"},     // and Backspace removes it without completing again
      {"ComboSpeed", "3\b8", "38400"},
      {"ComboSpeed", "5", "56000"},
      {"ComboSpeed", "57", "57600"},
      {"ComboSpeed", "1", "110"},
      {"ComboSpeed", "12", "1200"},
      {"ComboSpeed", "9600 ", "9600 "},  // text that begins no item stays as typed
      {"ComboSpeed", "abc", "abc"},
      {"ComboPort", "1", "1"},
      {"ComboPort", "2", "2"},
      {"ComboPort", "16", "16"},
      {"ComboPort", "17", "17"},
      {"ComboPort", "\b", ""},
  };
  for (const TypingCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Box) + " typed " + Case.Keys);
    TComboBox& Box = Window().Control<TComboBox>(Case.Box);
    Driver->Type(Box, Case.Keys);
    EXPECT_EQ(Box.Text(), Case.Text);
  }
}

}  // namespace
