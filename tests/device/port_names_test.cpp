// Which device file a port name opens on this system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "port_names.h"

namespace {

// Puts the variables that locate the ports directory back as they were.
class PortNames : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* Name : {"INDICATOR_PORTS", "XDG_CONFIG_HOME", "HOME"})
      if (const char* Value = std::getenv(Name)) FSaved[Name] = Value;
      else FSaved[Name] = std::nullopt;
  }
  void TearDown() override {
    for (const auto& [Name, Value] : FSaved)
      Value ? setenv(Name.c_str(), Value->c_str(), 1) : unsetenv(Name.c_str());
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

TEST(ComPortNumber, IsComAndANumberFromOneTo256WithoutLeadingZeros) {
  const std::pair<const char*, std::optional<int>> Cases[] = {
      {"COM1", 1},    {"COM9", 9},   {"COM10", 10},  {"COM256", 256},     {"COM0", {}},
      {"COM007", {}}, {"COM01", {}}, {"COM257", {}}, {"COM1000", {}},     {"COM", {}},
      {"COM1 ", {}},  {" COM1", {}}, {"com1", {}},   {"COM+1", {}},       {"COM-1", {}},
      {"COMx", {}},   {"LPT1", {}},  {"", {}},       {"\\\\.\\COM1", {}},  // the device namespace
                                                                           // is the system's, not
                                                                           // the name's
  };
  for (const auto& [Name, Number] : Cases)
    EXPECT_EQ(ComPortNumber(Name), Number) << '"' << Name << '"';
}

TEST_F(PortNames, ComNumbersWithoutALinkMapToTheMatchingTtyS) {
  setenv("INDICATOR_PORTS", "/nonexistent/ports", 1);
  EXPECT_EQ(DevicePathForPortName("COM1"), "/dev/ttyS0");
  EXPECT_EQ(DevicePathForPortName("\\\\.\\COM16"), "/dev/ttyS15");
  EXPECT_EQ(DevicePathForPortName("COM256"), "/dev/ttyS255");
}

TEST_F(PortNames, EverythingElseNamesNothing) {
  for (const char* Name :
       {"", "COM", "COM0", "COM01", "COM257", "COM1 ", " COM1", "COM+1", "COM-1", "com1", "COM1/..",
        "COM../x", "/dev/ttyS0", "..", "\\\\.\\", "\\\\.\\COM", "LPT1", "COMx"})
    EXPECT_EQ(DevicePathForPortName(Name), std::nullopt) << '"' << Name << '"';
}

TEST_F(PortNames, PortsDirectoryFollowsTheEnvironment) {
  setenv("INDICATOR_PORTS", "/a/ports", 1);
  EXPECT_EQ(PortsDirectory(), "/a/ports");
  unsetenv("INDICATOR_PORTS");
  setenv("XDG_CONFIG_HOME", "/b/config", 1);
  EXPECT_EQ(PortsDirectory(), "/b/config/indicator/ports");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/c/home", 1);
  EXPECT_EQ(PortsDirectory(), "/c/home/.config/indicator/ports");
}

}  // namespace
