// UTF-8 texts of the form library to and from the UTF-16 of the system's wide calls.

#include <cstring>

#include "forms_win32.h"

std::wstring Widen(const std::string& Text) {
  const int Size = static_cast<int>(std::strlen(Text.c_str()));  // up to the first NUL
  if (Size == 0) return {};
  const int Wide = MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, nullptr, 0);
  std::wstring Result(static_cast<size_t>(Wide), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Text.data(), Size, Result.data(), Wide);
  return Result;
}

std::string Narrow(const std::wstring& Text) {
  if (Text.empty()) return {};
  const int Size = static_cast<int>(Text.size());
  const int Bytes =
      WideCharToMultiByte(CP_UTF8, 0, Text.data(), Size, nullptr, 0, nullptr, nullptr);
  std::string Result(static_cast<size_t>(Bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, Text.data(), Size, Result.data(), Bytes, nullptr, nullptr);
  return Result;
}

std::wstring WindowText(HWND Window) {
  std::wstring Text(static_cast<size_t>(GetWindowTextLengthW(Window)) + 1, L'\0');
  const int Copied = GetWindowTextW(Window, Text.data(), static_cast<int>(Text.size()));
  Text.resize(static_cast<size_t>(Copied));
  return Text;
}
