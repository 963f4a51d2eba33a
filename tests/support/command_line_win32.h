#pragma once
// A test's command lines for the programs it starts on Windows. Built into the suites that
// start programs (not the support library: the window's form library has a Widen of its own).

#include <string>

// UTF-8 as UTF-16.
std::wstring Widen(const std::string& text);
// One argument quoted as CommandLineToArgvW reads it back.
std::wstring QuotedArgument(const std::wstring& argument);
