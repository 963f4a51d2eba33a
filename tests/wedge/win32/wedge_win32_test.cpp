// The wedge's Windows build typing as a user runs it (under Wine on the test machine): the
// real exe, readings from a pty-backed COM port playing the indicator, the hotkey and the
// user's keys pressed through SendInput, and a window with an edit field in front, whose
// text is read back as any program reads it.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "pty_indicator.h"
#include "typing_window.h"
#include "wedge_child.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kStable = "ST,GS,+0001.250kg\r\n";
constexpr const char* kMoving = "US,GS,+0001.250kg\r\n";

// An indicator that sends the same frame over and over, as a continuous one does, from a
// thread of its own until the test ends.
class StreamingDevice {
 public:
  StreamingDevice(PtyIndicator& device, std::string frame)
      : thread_([this, &device, frame] {
          while (!stop_) {
            device.Send(frame);
            std::this_thread::sleep_for(100ms);
          }
        }) {}
  ~StreamingDevice() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class WedgeOnWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // a parameterized test's
    directory_ = std::filesystem::path(temp) /
                 ("wedge-win32-" + std::to_string(GetCurrentProcessId()) + "-" + name);
    std::filesystem::create_directories(directory_);
  }

  void TearDown() override {
    wedge_.reset();
    target_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  void StartTarget() {
    target_ = std::make_unique<TypingWindow>();
    ASSERT_TRUE(target_->Ready()) << "the target window is not in front with its field focused";
  }

  std::string File(const std::string& name) const { return Narrow((directory_ / name).wstring()); }

  // The settings: the typed values' log in the test's folder, then More.
  std::string WriteSettings(const std::string& more) {
    const std::string file = File("wedge.toml");
    std::ofstream(directory_ / "wedge.toml", std::ios::binary)
        << "log = '" << File("typed.log") << "'\n" << more;
    return file;
  }

  // The wedge with these settings, without its icon unless Icon, started and ready;
  // Environment: more of its variables.
  void StartWedge(const std::string& settings, const std::vector<std::string>& environment = {},
                  bool icon = false) {
    std::vector<std::string> arguments{"--config", WriteSettings(settings)};
    if (!icon) arguments.push_back("--no-icon");
    wedge_ = std::make_unique<WedgeChild>(arguments, environment);
    ASSERT_TRUE(wedge_->WaitForLine("ready", 60s)) << wedge_->Output();
  }

  std::string Logged() {
    std::ifstream log(directory_ / "typed.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(log)), {});
  }

  static std::string PortSettings(const PtyIndicator& device, const std::string& trigger = "hotkey") {
    return "[scale.desk]\nport = \"" + device.PortName() +
           "\"\nline = \"9600:8N1\"\nformat = \"st\"\ntrigger = \"" + trigger + "\"\n";
  }

  std::filesystem::path directory_;
  std::unique_ptr<TypingWindow> target_;
  std::unique_ptr<WedgeChild> wedge_;
};

struct TypingCase {
  const char* name;
  const char* settings;  // the file's keys before the scale's table
  const char* keys;      // what the field takes
  const char* field;     // what it then holds
};

void PrintTo(const TypingCase& c, std::ostream* out) { *out << c.keys; }

class TheHotkeyTypes : public WedgeOnWindows, public ::testing::WithParamInterface<TypingCase> {};

TEST_P(TheHotkeyTypes, TheStableWeightIntoTheWindowInFront) {
  const TypingCase& c = GetParam();
  StartTarget();
  PtyIndicator device(1);
  StartWedge(c.settings + PortSettings(device));
  if (HasFatalFailure()) return;
  StreamingDevice stream(device, kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(VK_F9);
  EXPECT_EQ(target_->Keys(Widen(c.keys)), c.keys) << wedge_->Output();
  EXPECT_EQ(Narrow(target_->FieldText()), c.field);
  ASSERT_TRUE(wedge_->WaitForLine("typed " + std::string(c.keys))) << wedge_->Output();
  // Logged, with the reading's frame.
  EXPECT_NE(Logged().find("ST,GS,+0001.250kg"), std::string::npos) << Logged();
}

INSTANTIATE_TEST_SUITE_P(
    Templates, TheHotkeyTypes,
    ::testing::Values(
        TypingCase{"WeightAndTab", "", "1.250<Tab>", "1.250"},
        TypingCase{"CommaAndUnit", "decimal_separator = \",\"\ntemplate = \"{value} {unit}{tab}\"\n",
                   "1,250 kg<Tab>", "1,250 kg"},
        // Characters no layout needs to have, one of them beyond the first plane (two
        // UTF-16 units), and Enter.
        TypingCase{"AnyCharacter", "template = \"{value} µ€𝄞{enter}\"\n", "1.250 µ€𝄞<Enter>",
                   "1.250 µ€𝄞"},
        // Key by key, for a remote desktop.
        TypingCase{"KeyByKey", "key_delay_ms = 5\n", "1.250<Tab>", "1.250"},
        // The window named, in any case of its title.
        TypingCase{"WindowNamed", "window = \"typing TARGET\"\n", "1.250<Tab>", "1.250"}),
    [](const ::testing::TestParamInfo<TypingCase>& param) { return std::string(param.param.name); });

// The decimal symbol of the user's locale, as Control Panel sets it.
std::string UserDecimalSeparator() {
  wchar_t symbol[8] = L"";
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, symbol, 8);
  return Narrow(symbol);
}

// No separator set: the user's locale's, which the wedge started by the test shares. CTest
// runs this once more in a German locale (Wine takes it from LC_ALL), where it is a comma.
TEST_F(WedgeOnWindows, TheLocalesDecimalSeparator) {
  const std::string separator = UserDecimalSeparator();
  const char* locale = std::getenv("LC_ALL");
  if (locale && std::string(locale).starts_with("de_DE")) {
    ASSERT_EQ(separator, ",");
  }
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  StreamingDevice stream(device, kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(VK_F9);
  const std::string keys = "1" + separator + "250<Tab>";
  EXPECT_EQ(target_->Keys(Widen(keys)), keys) << wedge_->Output();
}

// The wedge as the desktop starts it (at logon, from the Start menu): no console and no
// redirection; LOCALAPPDATA in Folder. Ended with the test.
class DesktopWedge {
 public:
  DesktopWedge(const std::wstring& arguments, const std::filesystem::path& folder) {
    std::wstring command = L"\"" + WindowsPath(INDICATOR_WEDGE_PATH) + L"\" " + arguments;
    std::wstring environment;
    if (wchar_t* block = GetEnvironmentStringsW()) {
      for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
        if (_wcsnicmp(entry, L"LOCALAPPDATA=", 13) != 0) environment += std::wstring(entry) + L'\0';
      FreeEnvironmentStringsW(block);
    }
    environment += L"LOCALAPPDATA=" + folder.wstring() + L'\0';
    environment += L'\0';
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                              DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                              nullptr, &startup, &process_);
  }
  ~DesktopWedge() {
    if (!started_) return;
    TerminateProcess(process_.hProcess, 1);
    WaitForSingleObject(process_.hProcess, 20000);
    CloseHandle(process_.hThread);
    CloseHandle(process_.hProcess);
  }
  bool Started() const { return started_; }
  std::optional<DWORD> Wait(std::chrono::milliseconds limit) {
    if (WaitForSingleObject(process_.hProcess, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  DWORD Id() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

// Started from the desktop, the wedge's lines go to the notices file beside the log's
// default place.
TEST_F(WedgeOnWindows, WithoutAConsoleItsLinesGoToTheNoticesFile) {
  PtyIndicator device(1);
  DesktopWedge wedge(L"--no-icon --config \"" + Widen(WriteSettings(PortSettings(device))) + L"\"",
                     directory_);
  ASSERT_TRUE(wedge.Started()) << GetLastError();
  const auto notices = directory_ / "Indicator" / "wedge-notices.log";
  std::string text;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       std::chrono::steady_clock::now() < deadline && text.find("ready") == std::string::npos;
       std::this_thread::sleep_for(50ms)) {
    std::ifstream file(notices, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(file), {});
  }
  EXPECT_NE(text.find("indicator-wedge: ready"), std::string::npos) << text;
}

// ... and a reason to stop is shown in a message box too, which the user closes.
TEST_F(WedgeOnWindows, WithoutAConsoleAReasonToStopIsShown) {
  std::ofstream(directory_ / "bad.toml", std::ios::binary) << "key_delay_ms = \"slow\"\n";
  DesktopWedge wedge(L"--no-icon --config \"" + Widen(File("bad.toml")) + L"\"", directory_);
  ASSERT_TRUE(wedge.Started()) << GetLastError();
  struct Found {
    DWORD process;
    HWND box = nullptr;
  } found{wedge.Id()};
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       !found.box && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    EnumWindows(
        [](HWND window, LPARAM data) {
          auto* into = reinterpret_cast<Found*>(data);
          DWORD process = 0;
          GetWindowThreadProcessId(window, &process);
          if (process != into->process || !IsWindowVisible(window)) return TRUE;
          into->box = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
  }
  ASSERT_NE(found.box, nullptr) << "no message box";
  wchar_t text[1024] = L"";
  GetDlgItemTextW(found.box, 0xFFFF, text, 1024);  // a message box's text
  EXPECT_NE(Narrow(text).find("key_delay_ms"), std::string::npos) << Narrow(text);
  PostMessageW(found.box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(wedge.Wait(30s), 2u);
}

// One wedge a session: a second would type every weight twice.
TEST_F(WedgeOnWindows, ASecondWedgeSaysSoAndEnds) {
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  if (HasFatalFailure()) return;
  WedgeChild second({"--no-icon", "--config", File("wedge.toml")});
  EXPECT_EQ(second.Wait(60s), 0) << second.Output();
  EXPECT_NE(second.Output().find("another indicator-wedge runs in this session already"),
            std::string::npos)
      << second.Output();
}

TEST_F(WedgeOnWindows, AMovingWeightIsNotTyped) {
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  StreamingDevice stream(device, kMoving);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(VK_F9);
  ASSERT_TRUE(wedge_->WaitForLine("F9: desk: not typed: the weight is moving")) << wedge_->Output();
  // Nothing came: the field's first key is one sent now.
  TypeCharacter(L'x');
  EXPECT_EQ(target_->Keys(L"x"), "x");
}

// A print-key device: each frame it sends is typed, the same load once.
TEST_F(WedgeOnWindows, EachFrameOfAPrintKeyDevice) {
  StartTarget();
  PtyIndicator device(1);
  StartWedge("template = \"{value}{enter}\"\n" + PortSettings(device, "each"));
  device.Send(kStable);
  EXPECT_EQ(target_->Keys(L"1.250<Enter>"), "1.250<Enter>");
  device.Send(kStable);
  device.Send("ST,GS,+0000.000kg\r\n");
  device.Send("ST,GS,+0003.000kg\r\n");
  EXPECT_EQ(target_->Keys(L"1.250<Enter>0.000<Enter>3.000<Enter>"),
            "1.250<Enter>0.000<Enter>3.000<Enter>");
}

TEST_F(WedgeOnWindows, AKeyHeldByTheUserIsWaitedFor) {
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device, "stable"));
  Key(VK_LSHIFT, true);
  StreamingDevice stream(device, kStable);
  // Held past the second the wedge waits: not typed, and said.
  const bool waited = wedge_->WaitForLine("to be released").has_value();
  const auto refused = wedge_->WaitForLine("desk: not typed:");
  // Released while it waits again: typed, with no Shift in it.
  const bool waited_again = wedge_->WaitForLine("to be released").has_value();
  Key(VK_LSHIFT, false);
  ASSERT_TRUE(waited && refused && waited_again) << wedge_->Output();
  EXPECT_NE(refused->find("Shift"), std::string::npos) << *refused;
  EXPECT_NE(refused->find("is held"), std::string::npos) << *refused;
  EXPECT_EQ(target_->Keys(L"1.250<Tab>"), "1.250<Tab>");
}

TEST_F(WedgeOnWindows, TypesOnlyIntoTheWindowNamed) {
  StartTarget();
  PtyIndicator device(1);
  StartWedge("window = \"spreadsheet\"\n" + PortSettings(device));
  StreamingDevice stream(device, kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(VK_F9);
  const auto refused = wedge_->WaitForLine("does not match \"spreadsheet\"");
  ASSERT_TRUE(refused) << wedge_->Output();
  // The window the wedge saw: the target, by its title and class.
  EXPECT_NE(refused->find("desk: not typed: the focused window (Typing target (TypingTarget))"),
            std::string::npos)
      << *refused;
  TypeCharacter(L'x');
  EXPECT_EQ(target_->Keys(L"x"), "x");
}

TEST_F(WedgeOnWindows, AHotkeyTakenByAnotherProgramIsSaid) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_NOREPEAT, VK_F9)) << GetLastError();
  PtyIndicator device(1);
  WedgeChild wedge({"--no-icon", "--config", WriteSettings(PortSettings(device))});
  const auto ended = wedge.Wait(60s);
  UnregisterHotKey(nullptr, 1);
  EXPECT_EQ(ended, 1) << wedge.Output();
  EXPECT_NE(wedge.Output().find("F9 is taken by another program"), std::string::npos)
      << wedge.Output();
}

// The wedge's own window: the icon's (hidden), or the small one where there is no tray.
HWND WedgeWindow() {
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms))
    if (HWND window = FindWindowW(L"indicator-wedge", nullptr)) return window;
  return nullptr;
}

// Opens the icon's menu as a click on the icon does and picks an item by its underlined
// letter, as the user's keyboard would.
::testing::AssertionResult PickFromMenu(HWND wedge, WORD letter) {
  PostMessageW(wedge, WM_APP + 1, 1, WM_RBUTTONUP);
  for (const auto deadline = std::chrono::steady_clock::now() + 20s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
    HWND menu = FindWindowW(L"#32768", nullptr);
    if (menu && IsWindowVisible(menu)) {
      Tap(letter);
      return ::testing::AssertionSuccess();
    }
  }
  return ::testing::AssertionFailure() << "the icon's menu did not open";
}

TEST_F(WedgeOnWindows, TheIconsMenuTypesPausesAndQuits) {
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device), {}, true);
  if (HasFatalFailure()) return;
  StreamingDevice stream(device, kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  const HWND wedge = WedgeWindow();
  ASSERT_NE(wedge, nullptr) << wedge_->Output();
  ASSERT_FALSE(IsWindowVisible(wedge)) << "a small window, not the icon";
  // Type now: into the window the user was in before the menu came to the front.
  ASSERT_TRUE(PickFromMenu(wedge, 'T'));
  EXPECT_EQ(target_->Keys(L"1.250<Tab>"), "1.250<Tab>") << wedge_->Output();
  ASSERT_TRUE(PickFromMenu(wedge, 'P'));
  ASSERT_TRUE(wedge_->WaitForLine("paused: nothing is typed")) << wedge_->Output();
  Tap(VK_F9);
  ASSERT_TRUE(wedge_->WaitForLine("F9: desk: not typed: typing is paused")) << wedge_->Output();
  ASSERT_TRUE(PickFromMenu(wedge, 'Q'));
  EXPECT_EQ(wedge_->Wait(), 0) << wedge_->Output();
}

// Without a settings file, "Open settings" writes one naming every setting and opens it in
// the editor for it (Notepad, where .toml files have no program of their own).
TEST_F(WedgeOnWindows, OpenSettingsWritesAStarterFileAndOpensIt) {
  const std::string folder = Narrow(directory_.wstring());
  wedge_ = std::make_unique<WedgeChild>(std::vector<std::string>{},
                                        std::vector<std::string>{"APPDATA=" + folder, "LOCALAPPDATA=" + folder});
  ASSERT_TRUE(wedge_->WaitForLine("ready", 60s)) << wedge_->Output();
  const auto settings = directory_ / "Indicator" / "wedge.toml";
  ASSERT_FALSE(std::filesystem::exists(settings));
  const HWND wedge = WedgeWindow();
  ASSERT_NE(wedge, nullptr) << wedge_->Output();
  ASSERT_TRUE(PickFromMenu(wedge, 'O'));
  // The editor's window, named after the file.
  HWND editor = nullptr;
  for (const auto deadline = std::chrono::steady_clock::now() + 60s;
       !editor && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    EnumWindows(
        [](HWND window, LPARAM found) {
          wchar_t title[256] = L"";
          GetWindowTextW(window, title, 256);
          if (!IsWindowVisible(window) || !std::wcsstr(title, L"wedge")) return TRUE;
          *reinterpret_cast<HWND*>(found) = window;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&editor));
  }
  ASSERT_NE(editor, nullptr) << "no editor opened the settings";
  PostMessageW(editor, WM_CLOSE, 0, 0);
  std::ifstream file(settings, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(text.find("# template = \"{value}{tab}\""), std::string::npos) << text;
}

}  // namespace
