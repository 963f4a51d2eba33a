// The disconnect click whose close fails: the error leaves the click handler for the default
// error report while the window still looks connected, and the connection ends as any other
// device failure does once the read loop goes on.

#include <map>
#include <string>

#include "descriptors.h"
#include "failing_close.h"
#include "fault_fixture.h"
#include "scripted_indicator.h"

namespace {

TEST_F(FaultTest, FailedCloseOnTheDisconnectClickReachesTheDefaultErrorReport) {
  ScriptedIndicator Indicator(1);
  const auto Before = OpenDescriptors();  // the indicator's own descriptor of its terminal
  Indicator.Stream(Repeat("WN001.250kg\r\n"), std::chrono::milliseconds(2));
  bool ConnectedAtReport = false;
  Driver->OnMessageBox = [&](const MessageBoxSeen& Box) {
    if (Box.Caption == kTitle) ConnectedAtReport = LooksConnected();
  };
  WhenShown("WN001.250kg", [&] {
    int PortFd = -1;
    for (const auto& [Fd, Target] : OpenDescriptors())
      if (Target == Indicator.DevicePath() && !Before.contains(Fd)) PortFd = Fd;
    ASSERT_GE(PortFd, 0);
    FailNextCloseOf(PortFd);
    ClickConnect();  // disconnects, or tries to
  });
  ClickConnect();
  Indicator.Stop();

  ASSERT_EQ(Driver->MessageBoxes().size(), 2u);
  const MessageBoxSeen& Report = Driver->MessageBoxes()[0];
  EXPECT_EQ(Report.Text, "IODeviceException. Error code 5.");
  EXPECT_EQ(Report.Caption, kTitle);
  EXPECT_EQ(Report.Icon, MessageBoxIcon::Error);
  EXPECT_EQ(Report.Owner, &Window());
  EXPECT_TRUE(ConnectedAtReport);
  // The port is gone with its handle, so the read loop's next look at it fails.
  EXPECT_EQ(Driver->MessageBoxes()[1].Text, kErrorBoxText);
  ExpectDisconnected();
  EXPECT_EQ(Weight(), "WN001.250kg");
}

}  // namespace
