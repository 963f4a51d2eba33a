// The service's text log: bounded in size, its newest lines whole, the oldest file dropped.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hub/service/rotating_log.h"

namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RotatingLog, KeepsTheNewestLinesWholeInBoundedFiles) {
  const fs::path folder = fs::temp_directory_path() / ("rotating-log-" + std::to_string(getpid()));
  fs::remove_all(folder);
  {
    // Lines of 10 bytes with their CR LF, three to a 35-byte file; two older files kept.
    hub::RotatingLog log(folder / "logs", "hub", 35, 2);
    for (int line = 0; line < 10; ++line) log.Write("line " + std::to_string(line) + "..");
  }
  EXPECT_EQ(Read(folder / "logs" / "hub.log"), "line 9..\r\n");
  EXPECT_EQ(Read(folder / "logs" / "hub.1.log"), "line 6..\r\nline 7..\r\nline 8..\r\n");
  EXPECT_EQ(Read(folder / "logs" / "hub.2.log"), "line 3..\r\nline 4..\r\nline 5..\r\n");
  EXPECT_FALSE(fs::exists(folder / "logs" / "hub.3.log"));

  // Opened again, it goes on where the file ends.
  hub::RotatingLog again(folder / "logs", "hub", 35, 2);
  again.Write("line 10.");
  EXPECT_EQ(Read(folder / "logs" / "hub.log"), "line 9..\r\nline 10.\r\n");
  fs::remove_all(folder);
}

}  // namespace
