#pragma once
// A text log bounded in size: NAME.log, and when that has grown past the limit it becomes
// NAME.1.log (NAME.1.log becoming NAME.2.log, and so on), the oldest of Kept going away.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace hub {

class RotatingLog {
 public:
  RotatingLog(std::filesystem::path folder, std::string name, std::uintmax_t limit = 1 << 20,
              int kept = 3);
  // One line, its end added. A log that cannot be written loses the line: the hub serves on.
  void Write(std::string_view line);

 private:
  std::filesystem::path File(int generation) const;
  void Rotate();

  std::filesystem::path folder_;
  std::string name_;
  std::uintmax_t limit_;
  int kept_;
  std::ofstream out_;
  std::uintmax_t size_ = 0;
};

}  // namespace hub
