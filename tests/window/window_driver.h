#pragma once
// Drives a form the way its user would, with no person at the screen: clicks, typing, the
// Tab key, the close box, and message boxes read and answered as they appear. One
// implementation per form-library backend.
//
// A click handler may run a loop that only yields through Application->ProcessMessages, so a
// test acts from inside the message pump: RunWhen hands it control on a later pass of any
// pump, nested ones and a message box's included.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "forms.h"

enum class MessageBoxIcon { None, Error, Other };

struct MessageBoxSeen {
  std::string Text;
  std::string Caption;
  MessageBoxIcon Icon = MessageBoxIcon::None;
  int Buttons = 0;
  const TForm* Owner = nullptr;
};

class WindowDriver {
 public:
  virtual ~WindowDriver() = default;

  // Shows the form and waits until it is the active window.
  virtual void ShowAndActivate(TForm& Form) = 0;
  // A left click on the button; returns when its click handler has.
  virtual void Click(TButton& Button) = 0;
  // Focuses the box as the Tab key does, so its whole text is selected, then types Keys one
  // by one ('\b' is the Backspace key).
  virtual void Type(TComboBox& Box, const std::string& Keys) = 0;
  // The Tab key, to whichever control has the focus.
  virtual void PressTab() = 0;
  // The caption bar's close box.
  virtual void RequestClose(TForm& Form) = 0;
  // The label's text as drawn.
  virtual std::string ShownText(const TLabel& Label) const = 0;

  // Runs Action on the first pass of a message pump where Ready() holds. Each pending
  // action is checked on every pass; one that pumps again does not hold the others back.
  virtual void RunWhen(std::function<bool()> Ready, std::function<void()> Action) = 0;
  void RunLater(std::function<void()> Action) {
    RunWhen([] { return true; }, std::move(Action));
  }
  // Actions whose moment has not come yet.
  int Pending() const { return FPending; }

  // Each message box is read as it appears, passed to this while it is still open, then
  // answered with its first button.
  std::function<void(const MessageBoxSeen&)> OnMessageBox;
  const std::vector<MessageBoxSeen>& MessageBoxes() const { return FBoxes; }

 protected:
  void BoxAppeared(const MessageBoxSeen& Box) {
    FBoxes.push_back(Box);
    if (OnMessageBox) OnMessageBox(Box);
  }
  int FPending = 0;

 private:
  std::vector<MessageBoxSeen> FBoxes;
};

// The driver for the backend this build uses; the application must be initialized.
std::unique_ptr<WindowDriver> MakeWindowDriver();
