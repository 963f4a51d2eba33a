// Port listing over a sysfs tree of the test's own: USB adapters with and without serial
// numbers, a CDC modem, legacy UART slots with and without a chip, and virtual terminals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "hub/serial/port_address.h"
#include "hub/serial/port_list.h"

namespace hub {
namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("hub-sysfs-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    roots_.sys_class_tty = (root_ / "class/tty").string();
    roots_.by_id = (root_ / "by-id").string();
    roots_.dev = "/dev";
    fs::create_directories(roots_.sys_class_tty);
    fs::create_directories(roots_.by_id);
  }
  void TearDown() override { fs::remove_all(root_); }

  void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
  }
  // A tty whose device sits at DevicePath (relative to the tree) under Driver.
  void AddTty(const std::string& name, const std::string& device_path, const std::string& driver) {
    const fs::path device = root_ / "devices" / device_path;
    fs::create_directories(device);
    fs::create_directories(root_ / "drivers" / driver);
    fs::create_directory_symlink(root_ / "drivers" / driver, device / "driver");
    fs::create_directories(fs::path(roots_.sys_class_tty) / name);
    fs::create_directory_symlink(device, fs::path(roots_.sys_class_tty) / name / "device");
  }
  void AddUsbDevice(const std::string& path, const std::string& vid, const std::string& pid,
                    const std::string& serial, const std::string& product,
                    const std::string& maker) {
    const fs::path usb = root_ / "devices" / path;
    Write(usb / "idVendor", vid);
    Write(usb / "idProduct", pid);
    if (!serial.empty()) Write(usb / "serial", serial);
    if (!product.empty()) Write(usb / "product", product);
    if (!maker.empty()) Write(usb / "manufacturer", maker);
  }

  fs::path root_;
  PortListRoots roots_;
};

TEST_F(FakeSysfs, ListsRealPortsWithTheirUsbIdentityAndStableName) {
  AddUsbDevice("usb1/1-1", "0403", "6001", "A50285BI", "FT232R USB UART", "FTDI");
  AddTty("ttyUSB0", "usb1/1-1/1-1:1.0/ttyUSB0", "ftdi_sio");
  AddUsbDevice("usb1/1-2", "1a86", "7523", "", "USB Serial", "");
  AddTty("ttyUSB1", "usb1/1-2/1-2:1.0/ttyUSB1", "ch341-uart");
  AddUsbDevice("usb2/2-1", "2341", "0043", "7523733353635", "", "");
  AddTty("ttyACM0", "usb2/2-1/2-1:1.0", "cdc_acm");
  AddTty("ttyS0", "platform/serial8250/tty/ttyS0", "serial8250");
  Write(fs::path(roots_.sys_class_tty) / "ttyS0/type", "4");
  AddTty("ttyS1", "platform/serial8250/tty/ttyS1", "serial8250");
  Write(fs::path(roots_.sys_class_tty) / "ttyS1/type", "0");        // a slot with no chip
  fs::create_directories(fs::path(roots_.sys_class_tty) / "tty1");  // no device behind it
  fs::create_symlink("../../ttyUSB0",
                     fs::path(roots_.by_id) / "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");

  const auto ports = ListPorts(roots_);
  ASSERT_EQ(ports.size(), 4u);
  EXPECT_EQ(ports[0].name, "/dev/ttyACM0");
  EXPECT_EQ(ports[0].description, "cdc_acm");
  EXPECT_EQ(ports[0].vid + ":" + ports[0].pid, "2341:0043");
  EXPECT_EQ(ports[0].serial, "7523733353635");
  EXPECT_EQ(ports[1].name, "/dev/ttyS0");
  EXPECT_EQ(ports[1].description, "serial8250");
  EXPECT_EQ(ports[1].vid, "");
  EXPECT_EQ(ports[2].name, "/dev/ttyUSB0");
  EXPECT_EQ(ports[2].description, "FT232R USB UART (FTDI)");
  EXPECT_EQ(ports[2].vid + ":" + ports[2].pid, "0403:6001");
  EXPECT_EQ(ports[2].serial, "A50285BI");
  EXPECT_EQ(ports[2].by_id, roots_.by_id + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
  EXPECT_EQ(ports[3].name, "/dev/ttyUSB1");
  EXPECT_EQ(ports[3].description, "USB Serial");
  EXPECT_EQ(ports[3].serial, "");
  EXPECT_EQ(ports[3].by_id, "");
}

TEST_F(FakeSysfs, ListsTheComLinksOfThePortsDirectoryThatLeadSomewhere) {
  const fs::path dir = root_ / "ports";
  fs::create_directories(dir);
  fs::create_symlink("/dev/null", dir / "com3");
  fs::create_symlink(dir / "gone", dir / "com4");  // a link to nothing
  fs::create_symlink("/dev/null", dir / "com0");   // not a port name
  std::ofstream(dir / "notes");
  roots_.ports_directory = dir.string();
  const auto ports = ListPorts(roots_);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].name, "COM3");
  EXPECT_NE(ports[0].description.find("/dev/null"), std::string::npos);
}

TEST(UsbAddress, NamesAnAdapterByVendorProductAndSerial) {
  const auto any = ParseUsbAddress("usb:0403:6001");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->vid + any->pid + any->serial, "04036001");
  const auto one = ParseUsbAddress("usb:1A86:7523:AB12");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->vid + ":" + one->pid + ":" + one->serial, "1a86:7523:AB12");
  EXPECT_FALSE(ParseUsbAddress("/dev/ttyUSB0"));
  EXPECT_FALSE(ParseUsbAddress("COM3"));
  for (const char* bad : {"usb:", "usb:0403", "usb:0403:", "usb:403:6001", "usb:0403:600g",
                          "usb:0403:6001:", "usb:04030:6001"})
    EXPECT_THROW(ParseUsbAddress(bad), std::invalid_argument) << bad;
}

TEST(UsbAddress, FindsTheAdapterUnderWhateverNameItHasNow) {
  const std::vector<PortInfo> ports = {
      {"/dev/ttyUSB0", "", "0403", "6001", "A1", ""},
      {"/dev/ttyUSB3", "", "0403", "6001", "B2", ""},
      {"/dev/ttyACM0", "", "2341", "0043", "", ""},
  };
  std::string problem;
  EXPECT_EQ(LocatePort("usb:0403:6001:B2", ports, problem), "/dev/ttyUSB3");
  EXPECT_EQ(LocatePort("usb:0403:6001", ports, problem), "/dev/ttyUSB0");
  EXPECT_EQ(LocatePort("usb:2341:0043", ports, problem), "/dev/ttyACM0");
  EXPECT_EQ(LocatePort("usb:0403:6001:C3", ports, problem), std::nullopt);
  EXPECT_EQ(problem, "no USB adapter 0403:6001:C3 is plugged in");
  EXPECT_EQ(LocatePort("/dev/ttyUSB9", ports, problem), "/dev/ttyUSB9");
  EXPECT_EQ(LocatePort("COM0", ports, problem), std::nullopt);
  EXPECT_NE(problem.find("COM1 to COM256"), std::string::npos);
}

}  // namespace
}  // namespace hub
