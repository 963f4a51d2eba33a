#include "wedge/output_win32.h"

#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <streambuf>

#include "hub/win32_text.h"
#include "wedge/settings.h"

namespace wedge {
namespace {

bool Usable(DWORD which) {
  const HANDLE handle = GetStdHandle(which);
  return handle && handle != INVALID_HANDLE_VALUE && GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Lines into the notices file. Standard error's lines (reasons to stop) are shown in one
// message box as the program ends, after the last line standard output had (which says
// what went wrong, where error says what to do).
class NoticeBuffer : public std::streambuf {
 public:
  // Becomes Stream's buffer.
  NoticeBuffer(std::ostream& stream, std::ofstream& file, bool boxed, const NoticeBuffer* context)
      : stream_(stream), file_(file), boxed_(boxed), context_(context) {
    stream_.rdbuf(this);
  }
  ~NoticeBuffer() override {
    // Nothing more through it: the streams are flushed once more after it is gone.
    stream_.rdbuf(nullptr);
    if (!boxed_ || shown_.empty()) return;
    std::string text = context_ && !context_->last_.empty() ? context_->last_ + "\n\n" : "";
    text += shown_;
    MessageBoxW(nullptr, hub::Widen(text).c_str(), L"indicator-wedge", MB_OK | MB_ICONERROR);
  }

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    file_.put(static_cast<char>(c));
    if (c != '\n') {
      line_ += static_cast<char>(c);
      return c;
    }
    file_.flush();
    last_ = line_;
    line_.clear();
    if (boxed_) shown_ += (shown_.empty() ? "" : "\n") + last_;
    return c;
  }
  int sync() override {
    file_.flush();
    return 0;
  }

 private:
  std::ostream& stream_;
  std::ofstream& file_;
  bool boxed_;
  const NoticeBuffer* context_;
  std::string line_, last_, shown_;
};

}  // namespace

std::string OpenOutput() {
  if (Usable(STD_OUTPUT_HANDLE)) return {};
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    // The console's prompt is printed already: the lines come after it.
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
    std::cout.clear();
    std::cerr.clear();
    std::cout << std::endl;
    return {};
  }
  static std::ofstream file;
  const std::filesystem::path path =
      std::filesystem::path(hub::Widen(DefaultLogPath())).parent_path() / L"wedge-notices.log";
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  file.open(path, std::ios::trunc | std::ios::binary);
  static NoticeBuffer out(std::cout, file, false, nullptr);
  static NoticeBuffer error(std::cerr, file, true, &out);
  return hub::Narrow(path.wstring());
}

}  // namespace wedge
