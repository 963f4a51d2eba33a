#pragma once
// A fault scenario on the real window: besides what the window shows at the end, the
// process must hold exactly the descriptors it held before the scenario, and every action
// the test queued on the message pump must have run (a pump that stopped turning leaves
// some behind).

#include <map>
#include <string>

#include "window_fixture.h"

class FaultTest : public IndicatorWindowTest {
 protected:
  FaultTest();
  void TearDown() override;

  // Chooses the port by typing its number, as the user does.
  void ChoosePort(const std::string& Number);
  // Every message box shown was the connection error box, owned by the window and seen
  // while the window still looked connected; Count of them.
  void ExpectErrorBoxes(size_t Count);
  void ExpectNoMessageBox() const;

  // Connections that were up when the error box showed.
  size_t BoxesWhileConnected = 0;

 private:
  std::map<int, std::string> FDescriptorsBefore;
};
