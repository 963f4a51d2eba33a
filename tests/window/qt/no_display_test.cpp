// The program started where there is no display: one line that says so and how to get one,
// and status 1, never Qt's abort.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Surroundings {
  const char* Name;
  const char* Environment;  // for env(1): what is unset or set before the program starts
};

class NoDisplay : public testing::TestWithParam<Surroundings> {};

TEST_P(NoDisplay, SaysSoInOneLineAndExitsWithOne) {
  // Standard error only; standard output stays out of it.
  const std::string Command = std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") +
                              GetParam().Environment + " '" INDICATOR_PATH "' 2>&1 >/dev/null";
  FILE* Program = popen(Command.c_str(), "r");
  ASSERT_NE(Program, nullptr);
  std::string Said;
  char Buffer[512];
  while (size_t Got = fread(Buffer, 1, sizeof Buffer, Program)) Said.append(Buffer, Got);
  const int Status = pclose(Program);

  ASSERT_TRUE(WIFEXITED(Status)) << "ended by signal " << WTERMSIG(Status) << ": " << Said;
  EXPECT_EQ(WEXITSTATUS(Status), 1);
  EXPECT_NE(Said.find("no display"), std::string::npos) << Said;
  EXPECT_NE(Said.find("xvfb-run -a"), std::string::npos) << Said;
  EXPECT_EQ(Said.find('\n'), Said.size() - 1) << Said;  // one line
}

INSTANTIATE_TEST_SUITE_P(Starts, NoDisplay,
                         testing::Values(Surroundings{"WithoutDisplayVariables", ""},
                                         // A display that is named but does not answer.
                                         Surroundings{"WithADeadDisplay",
                                                      "DISPLAY=:4711 QT_QPA_PLATFORM=xcb"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
