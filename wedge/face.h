#pragma once
// The wedge on the desktop: a notification-area icon showing its state, with a menu (Type
// now, Pause, the scale, Open settings, Quit); a small window with the same where the
// desktop has no tray. The platform's (face_qt.cpp, face_win32.cpp) runs the desktop's own
// event loop on the main thread while the wedge's loop runs on another: Show may be called
// from any thread, and the actions are called on the face's thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wedge {

struct FaceStatus {
  bool connected = false;           // every source of readings is connected
  bool paused = false;
  std::string last_typed;           // "1.250 kg (desk) at 14:02:11"; empty before the first
  std::vector<std::string> scales;  // the scales known so far, for the menu's choice
  std::string scale;                // the one "Type now" types
  std::string notice;               // the last thing said to the user
};

struct FaceActions {
  std::function<void()> type_now;
  std::function<void(bool paused)> pause;
  std::function<void(const std::string& scale)> choose_scale;
  std::function<void()> open_settings;
  std::function<void()> quit;
};

class Face {
 public:
  virtual ~Face() = default;
  // Any thread: the state to show from now on.
  virtual void Show(const FaceStatus& status) = 0;
  // The desktop's event loop, until Quit (from any thread) or the menu's Quit.
  virtual void Run() = 0;
  virtual void Quit() = 0;
};

// Opens the settings file with the desktop's editor for it, written first (every setting
// there is, commented out) when there is none yet. False, with Why, when it cannot be.
bool OpenSettingsFile(const std::string& path, std::string& why);

// The icon where the desktop has a tray, else the small window; nothing, with Problem set,
// where there is no desktop to show it on.
std::unique_ptr<Face> MakeFace(FaceActions actions, std::string& problem);

}  // namespace wedge
