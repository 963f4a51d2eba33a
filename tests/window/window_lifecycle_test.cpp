// Clicks and close requests that arrive while a connection's read loop is running.

#include <string>
#include <vector>

#include "streaming_indicator.h"
#include "window_fixture.h"

namespace {

// Disconnect and connect again in one go: the new connection runs nested inside the old
// loop's yield, reads from a new port, and when it ends the old loop ends too.
TEST_F(IndicatorWindowTest, ConnectRightAfterDisconnectNestsANewConnection) {
  StreamingIndicator Indicator(1);
  bool Reconnecting = false;
  std::string ShownWhenNestedEnded;
  std::vector<std::string> Steps;
  Indicator.StartFiller();
  WhenConnected([&] { Indicator.Say("WN001.000kg\r\nW"); });
  WhenShown("WN001.000kg", [&] {
    Indicator.StartFiller();
    ClickConnect();  // disconnects
    Steps.push_back("disconnected: " + Window().btnConnect->Caption());
    Reconnecting = true;
    ClickConnect();  // connects, and returns only when that connection is over
    Steps.push_back("nested connection over");
    ShownWhenNestedEnded = Weight();
  });
  Driver->RunWhen([&] { return Reconnecting && LooksConnected(); },
                  [&] { Indicator.Say("WN002.000kg\r\nW"); });
  WhenShown("WN002.000kg", [&] {
    Steps.push_back("nested reading shown");
    ClickConnect();
  });
  ClickConnect();

  EXPECT_EQ(Steps, (std::vector<std::string>{"disconnected: " + kConnectCaption,
                                             "nested reading shown", "nested connection over"}));
  EXPECT_EQ(ShownWhenNestedEnded, kPlaceholder);
  EXPECT_EQ(Weight(), kPlaceholder);
  ExpectDisconnected();
  EXPECT_TRUE(Driver->MessageBoxes().empty());
  EXPECT_EQ(Driver->Pending(), 0);
}

// Closing the window while connected ends the application, but only once the click handler
// returns: until the user disconnects the window stays up and goes on reading.
TEST_F(IndicatorWindowTest, CloseRequestWhileConnectedEndsTheRunAfterTheClickHandler) {
  StreamingIndicator Indicator(1);
  std::vector<std::string> Steps;
  Driver->RunWhen([&] { return Window().Visible(); },
                  [&] {
                    Indicator.StartFiller();
                    ClickConnect();
                    Steps.push_back("click handler returned");
                  });
  WhenConnected([&] { Indicator.Say("WN001.000kg\r\nW"); });
  WhenShown("WN001.000kg", [&] {
    Driver->RequestClose(Window());
    Steps.push_back(std::string("close requested, window ") +
                    (Window().Visible() ? "visible" : "hidden") +
                    (Application->Terminated() ? ", ending" : ", not ending"));
    Indicator.Say("\r\nWN002.000kg\r\nW");  // first ends the line the last W began
  });
  WhenShown("WN002.000kg", [&] {
    Steps.push_back("still reading");
    ClickConnect();
  });
  Application->Run();
  Steps.push_back("run returned");

  EXPECT_EQ(Steps,
            (std::vector<std::string>{"close requested, window visible, ending", "still reading",
                                      "click handler returned", "run returned"}));
  EXPECT_EQ(Driver->Pending(), 0);
}

TEST_F(IndicatorWindowTest, CloseRequestWhileDisconnectedEndsTheRun) {
  Driver->RunWhen([&] { return Window().Visible(); }, [&] { Driver->RequestClose(Window()); });
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  EXPECT_TRUE(Driver->MessageBoxes().empty());
}

}  // namespace
