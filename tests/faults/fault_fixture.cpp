#include "fault_fixture.h"

#include "descriptors.h"

FaultTest::FaultTest() {
  Driver->OnMessageBox = [this](const MessageBoxSeen&) { BoxesWhileConnected += LooksConnected(); };
  FDescriptorsBefore = OpenDescriptors();
}

void FaultTest::TearDown() {
  // The scenario's own devices and helpers are gone by now; the window's are all closed.
  EXPECT_EQ(NewDescriptors(FDescriptorsBefore, OpenDescriptors()), "");
  EXPECT_EQ(Driver->Pending(), 0);
}

void FaultTest::ChoosePort(const std::string& Number) {
  Driver->Type(*Window().ComboPort, Number);
  ASSERT_EQ(Window().ComboPort->Text(), Number);
}

void FaultTest::ExpectErrorBoxes(size_t Count) {
  ASSERT_EQ(Driver->MessageBoxes().size(), Count);
  for (const MessageBoxSeen& Box : Driver->MessageBoxes()) {
    EXPECT_EQ(Box.Text, kErrorBoxText);
    EXPECT_EQ(Box.Caption, kErrorBoxCaption);
    EXPECT_EQ(Box.Icon, MessageBoxIcon::None);
    EXPECT_EQ(Box.Buttons, 1);
    EXPECT_EQ(Box.Owner, &Window());
  }
  EXPECT_EQ(BoxesWhileConnected, Count);
  ExpectDisconnected(kConnectCaption);
}

void FaultTest::ExpectNoMessageBox() const {
  for (const MessageBoxSeen& Box : Driver->MessageBoxes())
    ADD_FAILURE() << "unexpected message box: " << Box.Text;
}
