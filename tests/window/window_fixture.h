#pragma once
// The indicator window as its user meets it: the application started the way the program
// starts it, the window shown, and a driver standing in for the user.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Unit1.h"
#include "window_driver.h"

inline const std::string kTitle = "ИндикаторТВЛ7";
inline const std::string kPlaceholder = "WN000.000kg";
inline const std::string kFirstConnectCaption = "Подключиться";
inline const std::string kConnectCaption = "Подключить";
inline const std::string kDisconnectCaption = "Отключить";
inline const std::string kErrorBoxText = "Ошибка ввода/вывода";
inline const std::string kErrorBoxCaption = "Ошибка ";

class IndicatorWindowTest : public ::testing::Test {
 protected:
  IndicatorWindowTest();
  ~IndicatorWindowTest() override;

  TForm1& Window() const { return *Form1; }
  // lblWeight as drawn.
  std::string Weight() const { return Driver->ShownText(*Window().lblWeight); }
  bool LooksConnected() const;
  // Clicks the connect button; returns when the click handler does, the connection over.
  void ClickConnect() { Driver->Click(*Window().btnConnect); }
  // Runs Action at the next pass of the message pump where the window looks connected: in
  // a connection, the first character received.
  void WhenConnected(std::function<void()> Action);
  // Runs Action at the first pass of the message pump where lblWeight shows Text.
  void WhenShown(const std::string& Text, std::function<void()> Action);
  // The state the window returns to once a connection is over.
  void ExpectDisconnected(const std::string& Caption = kConnectCaption) const;

  TApplication App;
  std::unique_ptr<WindowDriver> Driver;
};
