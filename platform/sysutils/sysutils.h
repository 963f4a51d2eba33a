#pragma once
// The platform's base error class and the conversions the window relies on.

#include <cstdint>
#include <exception>
#include <string>

// Base of every error the program raises; carries the message shown to the user.
class Exception : public std::exception {
 public:
  explicit Exception(std::string Message);
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Raised by StrToInt for text that is not an integer.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Leading blanks, an optional sign, then decimal digits, or hexadecimal digits after
// $, x, X, 0x or 0X. Anything else, an empty text or a value outside the signed 32-bit
// range raises EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const std::string& S);

// Bytes in the Windows-1251 code page become characters one for one, as UTF-8.
std::string AnsiToUtf8(const std::string& Ansi);
