// What the port layer must never do, whatever name or handle it is given: close a
// descriptor it did not open, or open, create or change anything but a terminal.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm.h"
#include "descriptors.h"
#include "scripted_indicator.h"

namespace {

HANDLE OpenPort(const std::string& Name) {
  return CreateFileA(Name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

TEST(HandleTable, NeverClosesADescriptorItDidNotOpen) {
  ScriptedIndicator Indicator(2);
  const HANDLE Live = OpenPort("COM2");
  ASSERT_NE(Live, INVALID_HANDLE_VALUE);
  const auto Before = OpenDescriptors();

  // Every descriptor number this process holds, the standard ones, and the neighbours of
  // a handle that is open.
  std::vector<uintptr_t> Strays{0, 1, 2, ~uintptr_t{0}};
  for (const auto& [Fd, Target] : Before) Strays.push_back(static_cast<uintptr_t>(Fd));
  for (const int Offset : {-3, -2, -1, 1, 2, 3})
    Strays.push_back(reinterpret_cast<uintptr_t>(Live) + static_cast<uintptr_t>(Offset));
  for (const uintptr_t Stray : Strays) {
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(Stray))) << Stray;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE) << Stray;
  }

  EXPECT_EQ(OpenDescriptors(), Before);
  DWORD Errors = 0;
  COMSTAT Stat{};
  EXPECT_TRUE(ClearCommError(Live, &Errors, &Stat));  // the open port still works
  EXPECT_TRUE(CloseHandle(Live));
}

TEST(HandleTable, ClosedHandleDoesNotReachTheNextOwnerOfItsDescriptor) {
  ScriptedIndicator Indicator(2);
  const auto Before = OpenDescriptors();
  const HANDLE Port = OpenPort("COM2");
  ASSERT_NE(Port, INVALID_HANDLE_VALUE);
  int PortFd = -1;
  for (const auto& [Fd, Target] : OpenDescriptors())
    if (!Before.contains(Fd)) PortFd = Fd;
  ASSERT_GE(PortFd, 0);
  ASSERT_TRUE(CloseHandle(Port));

  // Another file now holds the number the port's descriptor had (the lowest free number
  // usually is that one already).
  const int Other = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(Other, 0);
  if (Other != PortFd) {
    ASSERT_EQ(dup3(Other, PortFd, O_CLOEXEC), PortFd);
    close(Other);
  }

  EXPECT_FALSE(CloseHandle(Port));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_NE(fcntl(PortFd, F_GETFD), -1);
  close(PortFd);
}

// A link in the ports directory to something that is not a terminal.
struct NonTerminalCase {
  const char* Name;
  DWORD Error;
  // Makes the target inside Dir and returns its path.
  std::function<std::string(const std::string& Dir)> Make;
};

void PrintTo(const NonTerminalCase& Case, std::ostream* Out) { *Out << Case.Name; }

class LinkToANonTerminal : public ::testing::TestWithParam<NonTerminalCase> {};

std::string Contents(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

TEST_P(LinkToANonTerminal, OpensNothingAndChangesNothing) {
  const NonTerminalCase& Case = GetParam();
  char Template[] = "/tmp/indicator-targets-XXXXXX";
  ASSERT_NE(mkdtemp(Template), nullptr);
  const std::string Dir = Template;
  const std::string Target = Case.Make(Dir);
  const std::string Link = PortLinkPath(3);
  std::filesystem::create_symlink(Target, Link);
  const bool Existed = std::filesystem::exists(Target);
  const std::string Before =
      Existed && std::filesystem::is_regular_file(Target) ? Contents(Target) : "";
  const auto DescriptorsBefore = OpenDescriptors();

  EXPECT_EQ(OpenPort("COM3"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), Case.Error);

  EXPECT_EQ(OpenDescriptors(), DescriptorsBefore);
  EXPECT_EQ(std::filesystem::exists(Target), Existed);  // nothing created
  if (Existed && std::filesystem::is_regular_file(Target)) {
    EXPECT_EQ(Contents(Target), Before);  // nor truncated
  }
  std::filesystem::remove(Link);
  std::filesystem::remove_all(Dir);
}

INSTANTIATE_TEST_SUITE_P(
    Security, LinkToANonTerminal,
    ::testing::Values(
        NonTerminalCase{"RegularFile", ENOTTY,
                        [](const std::string& Dir) {
                          std::ofstream(Dir + "/file") << "kept as it is";
                          return Dir + "/file";
                        }},
        NonTerminalCase{"Directory", ENOTTY, [](const std::string& Dir) { return Dir; }},
        NonTerminalCase{"Fifo", ENOTTY,
                        [](const std::string& Dir) {
                          mkfifo((Dir + "/fifo").c_str(), 0600);
                          return Dir + "/fifo";
                        }},
        // A character device that is not a terminal.
        NonTerminalCase{"DevNull", ENOTTY, [](const std::string&) { return "/dev/null"; }},
        NonTerminalCase{"Nothing", ENOENT,
                        [](const std::string& Dir) { return Dir + "/missing"; }}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
