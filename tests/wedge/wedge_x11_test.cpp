// The wedge typing on a real X server (Xvfb) into a real window (a Qt line edit, which
// reports every key it takes), with the real keyboard layouts set by setxkbmap, readings
// from a pseudo-terminal indicator (read by the wedge itself or by a real indicator-hub),
// and the hotkey and the "user's" keys pressed through XTest. Skipped with the reason
// where there is no Xvfb.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "http_client.h"
#include "hub_process.h"
#include "pty_indicator.h"

// Last: Xlib's macros (None, Bool, Status) would change the headers above.
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  for (std::size_t start = 0; start <= rest.size();) {
    const auto end = std::min(rest.find(':', start), rest.size());
    if (access((rest.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// An indicator that streams the same frame without pause, as a continuous one does, from
// a thread of its own, until the test ends.
class StreamingDevice {
 public:
  explicit StreamingDevice(PtyIndicator& device) : device_(device) {}
  ~StreamingDevice() { Stop(); }
  void Start(std::string frame) {
    Stop();
    stop_ = false;
    thread_ = std::thread([this, frame] {
      // The pace of a device at 20 frames a second; a port nobody reads stops it.
      while (!stop_ && device_.SendWithin(frame, 5s)) std::this_thread::sleep_for(50ms);
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  PtyIndicator& device_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr const char* kStable = "ST,GS,+0001.250kg\r\n";
constexpr const char* kMoving = "US,GS,+0001.250kg\r\n";

class WedgeOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "setxkbmap", "xkbcomp"})
      if (!OnPath(tool)) GTEST_SKIP() << "no " << tool << " (scripts/bootstrap.sh display)";
    xvfb_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
    // Its display's number, once it has found a free one: a line of digits among what it
    // says of the numbers that were taken.
    std::optional<std::string> number;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !number && std::chrono::steady_clock::now() < deadline;) {
      number = xvfb_->WaitForLine("", 1s);
      if (!number && xvfb_->Wait(0ms)) break;  // ended: no display
      if (number && (number->empty() || number->find_first_not_of("0123456789") != std::string::npos))
        number.reset();
    }
    ASSERT_TRUE(number) << "Xvfb did not start: " << xvfb_->Output();
    display_name_ = ":" + *number;
    display_ = XOpenDisplay(display_name_.c_str());
    // A window looked at may be gone by the time it is asked about (a menu closing): the
    // call fails, and the test looks again, rather than Xlib ending the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_NE(display_, nullptr) << display_name_;
    directory_ = ::testing::TempDir() + "wedge-x11-" + std::to_string(getpid());
    std::filesystem::create_directories(directory_);
  }

  void TearDown() override {
    wedge_.reset();
    target_.reset();
    if (display_) XCloseDisplay(display_);
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  void SetLayout(const std::string& layout) {
    ChildProcess set({"setxkbmap", "-display", display_name_, "-layout", layout});
    ASSERT_EQ(set.Wait(30s), 0) << set.Output();
  }

  // The target window, started and holding the keyboard's focus.
  void StartTarget() {
    target_ = std::make_unique<ChildProcess>(std::vector<std::string>{TYPING_TARGET_PATH},
                                             std::vector<std::string>{"DISPLAY=" + display_name_,
                                                                      "QT_QPA_PLATFORM=xcb"});
    ASSERT_TRUE(target_->WaitForLine("focused", 30s)) << target_->Output();
  }

  // The wedge with these settings, started and ready; Environment: more of its variables.
  void StartWedge(const std::string& settings, std::vector<std::string> environment = {}) {
    const std::string file = directory_ + "/wedge.toml";
    std::ofstream(file) << "log = \"" << directory_ << "/typed.log\"\n" << settings;
    environment.insert(environment.begin(), {"DISPLAY=" + display_name_, "XDG_SESSION_TYPE=x11",
                                             "WAYLAND_DISPLAY=", "XDG_STATE_HOME=" + directory_,
                                             "LSAN_OPTIONS=suppressions=" LSAN_SUPPRESSIONS});
    bool locale_set = false;
    for (const auto& entry : environment) locale_set = locale_set || entry.starts_with("LC_");
    if (!locale_set) environment.push_back("LC_ALL=C");
    wedge_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{INDICATOR_WEDGE_PATH, "--config", file}, environment);
    ASSERT_TRUE(wedge_->WaitForLine("ready", 30s)) << wedge_->Output();
  }

  void Key(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(display_, sym);
    ASSERT_NE(code, 0) << XKeysymToString(sym);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XSync(display_, False);
  }
  void Tap(KeySym sym) {
    Key(sym, true);
    Key(sym, false);
  }

  // The target's keys once it has taken Expected's length of them: "1.250<Tab>".
  std::string TypedKeys(const std::string& expected) {
    const auto line = target_->WaitForLine("keys: " + expected, 20s);
    return line ? line->substr(6) : "(not that, in: " + target_->Output() + ")";
  }

  // The core keymap's symbols, every keycode's.
  std::vector<KeySym> Keymap() {
    int first = 0, last = 0, per = 0;
    XDisplayKeycodes(display_, &first, &last);
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(first), last - first + 1, &per);
    std::vector<KeySym> all(syms, syms + (last - first + 1) * per);
    XFree(syms);
    return all;
  }

  XkbStateRec KeyboardState() {
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    return state;
  }

  // The first window under Top (itself included) whose class is Class and that is mapped.
  Window FindWindow(Window top, const std::string& wanted_class) {
    XClassHint hint{};
    if (XGetClassHint(display_, top, &hint)) {
      const bool match = hint.res_class && wanted_class == hint.res_class;
      XFree(hint.res_name);
      XFree(hint.res_class);
      XWindowAttributes attributes{};
      if (match && XGetWindowAttributes(display_, top, &attributes) &&
          attributes.map_state == IsViewable)
        return top;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, top, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) found = FindWindow(children[i], wanted_class);
    if (children) XFree(children);
    return found;
  }
  Window WaitForWindow(Window top, const std::string& wanted_class) {
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms))
      if (Window found = FindWindow(top, wanted_class)) return found;
    return 0;
  }
  // A menu of Class's: a window on top of all and mapped; nothing when none is open.
  Window OpenMenu(const std::string& wanted_class) {
    Window unused = 0, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, DefaultRootWindow(display_), &unused, &unused, &children, &count))
      return 0;
    Window menu = 0;
    for (unsigned i = 0; i < count && !menu; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) &&
          attributes.override_redirect && attributes.map_state == IsViewable &&
          FindWindow(children[i], wanted_class) == children[i])
        menu = children[i];
    }
    if (children) XFree(children);
    return menu;
  }
  // The focused window is told, by a focus event of its own kind, when another program takes
  // the keyboard (an open menu) and when it gives it back: watched without touching it.
  void WatchGrabs() {
    Window focused = 0;
    int revert = 0;
    XGetInputFocus(display_, &focused, &revert);
    XSelectInput(display_, focused, FocusChangeMask);
    XSync(display_, False);
  }
  // Taken: the keyboard is held by another program now. Given back: it is the focused
  // window's again.
  bool WaitForGrab(bool taken) {
    for (const auto deadline = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(20ms)) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (taken ? event.type == FocusOut && event.xfocus.mode == NotifyGrab
                  : event.type == FocusIn && event.xfocus.mode == NotifyUngrab)
          return true;
      }
    }
    return false;
  }
  // A window's middle, on the screen.
  std::pair<int, int> Middle(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), attributes.width / 2,
                          attributes.height / 2, &x, &y, &child);
    return {x, y};
  }
  void Click(std::pair<int, int> where, unsigned button) {
    XTestFakeMotionEvent(display_, -1, where.first, where.second, CurrentTime);
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
  }

  std::string PortSettings(const PtyIndicator& device, const std::string& trigger = "hotkey") {
    return "[scale.desk]\nport = \"" + device.PortName() +
           "\"\nline = \"9600:8N1\"\nformat = \"st\"\ntrigger = \"" + trigger + "\"\n";
  }

  std::unique_ptr<ChildProcess> xvfb_;
  std::string display_name_;
  Display* display_ = nullptr;
  std::string directory_;
  std::unique_ptr<ChildProcess> target_;
  std::unique_ptr<ChildProcess> wedge_;
};

// de_DE compiled from the system's locale sources, for a comma locale where none is
// installed; empty when it cannot be.
std::string CommaLocaleDirectory(const std::string& directory) {
  const std::string compiled = directory + "/de_DE.UTF-8";
  if (std::system(("localedef -i de_DE -f UTF-8 " + compiled + " >/dev/null 2>&1").c_str()) == 0)
    return directory;
  return {};
}

struct LayoutCase {
  const char* layout;
  const char* settings;  // more of the file
  bool comma_locale;
  const char* keys;   // what the target takes
  const char* field;  // what its field then holds
  bool spare_key;     // a character is on no key of the layout
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.layout << ": " << c.keys; }

class TypesOnEveryLayout : public WedgeOnX11, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(TypesOnEveryLayout, TheHotkeyTypesTheStableWeight) {
  const LayoutCase& c = GetParam();
  SetLayout(c.layout);
  const int group = KeyboardState().group;
  const std::vector<KeySym> keymap = Keymap();
  StartTarget();
  PtyIndicator device(1);
  std::vector<std::string> environment;
  if (c.comma_locale) {
    const std::string locales = CommaLocaleDirectory(directory_);
    if (locales.empty()) GTEST_SKIP() << "no de_DE locale to compile (the locales package)";
    environment = {"LOCPATH=" + locales, "LC_NUMERIC=de_DE.UTF-8", "LC_ALL="};
  }
  StartWedge(c.settings + PortSettings(device), environment);
  if (HasFatalFailure()) return;
  StreamingDevice stream(device);
  stream.Start(kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  EXPECT_EQ(TypedKeys(c.keys), c.keys);
  ASSERT_TRUE(target_->WaitForLine("field: ", 5s));
  EXPECT_TRUE(target_->Output().find(std::string("field: ") + c.field + "\n") != std::string::npos)
      << target_->Output();
  // Each character from the layout's own keys, in whichever group: a spare key only for
  // one the layout lacks.
  ASSERT_TRUE(wedge_->WaitForLine("typed " + std::string(c.keys))) << wedge_->Output();
  EXPECT_EQ(wedge_->Output().find("typed from a spare key") != std::string::npos, c.spare_key)
      << wedge_->Output();
  // The group the user had is the group the user has.
  EXPECT_EQ(KeyboardState().group, group);
  // Ended as the user ends it: the keymap as it was (no key left on a character the
  // layout lacks).
  wedge_->Signal(SIGTERM);
  EXPECT_EQ(wedge_->Wait(), 0) << wedge_->Output();
  EXPECT_EQ(Keymap(), keymap);
  // Logged, with the reading's frame.
  std::ifstream log(directory_ + "/typed.log");
  std::string logged((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(logged.find("ST,GS,+0001.250kg"), std::string::npos) << logged;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TypesOnEveryLayout,
    ::testing::Values(
        LayoutCase{"us", "", false, "1.250<Tab>", "1.250", false},
        LayoutCase{"de", "template = \"{value} {unit}{tab}\"\n", true, "1,250 kg<Tab>", "1,250 kg", false},
        // The window named in any case of its title.
        LayoutCase{"fr", "template = \"{value} {unit}{enter}\"\nwindow = \"typing TARGET\"\n", false, "1.250 kg<Enter>", "1.250 kg", false},
        // The Cyrillic group active: the Latin letters are typed from the second group (and
        // slowly, as for a remote desktop).
        LayoutCase{"ru,us", "template = \"{value} {unit}{tab}\"\nkey_delay_ms = 5\n", false, "1.250 kg<Tab>", "1.250 kg", false},
        // A character the layout lacks, on a spare key for the while.
        LayoutCase{"us", "template = \"{value} µ{tab}\"\n", false, "1.250 µ<Tab>", "1.250 µ", true}),
    [](const ::testing::TestParamInfo<LayoutCase>& param) {
      std::string name = param.param.layout;
      for (auto& c : name)
        if (c == ',') c = '_';
      return name + "_" + std::to_string(param.index);
    });

// The lock keys on: the hotkey still the hotkey, the letters still small.
TEST_F(WedgeOnX11, TheHotkeyWorksWithNumLockAndCapsLockOn) {
  SetLayout("us");
  StartTarget();
  Tap(XK_Num_Lock);
  Tap(XK_Caps_Lock);
  const unsigned num_lock = XkbKeysymToModifiers(display_, XK_Num_Lock);
  ASSERT_NE(num_lock, 0u);
  ASSERT_EQ(KeyboardState().locked_mods & (num_lock | LockMask), num_lock | LockMask);
  PtyIndicator device(1);
  StartWedge("template = \"{value} {unit}{tab}\"\n" + PortSettings(device));
  StreamingDevice stream(device);
  stream.Start(kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  EXPECT_EQ(TypedKeys("1.250 kg<Tab>"), "1.250 kg<Tab>");
}

TEST_F(WedgeOnX11, AMovingWeightIsNotTyped) {
  SetLayout("us");
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  StreamingDevice stream(device);
  stream.Start(kMoving);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  ASSERT_TRUE(wedge_->WaitForLine("F9: desk: not typed: the weight is moving")) << wedge_->Output();
  // Nothing came: the window says so to a key sent now, which is the first it reports.
  Tap(XK_x);
  EXPECT_EQ(TypedKeys("x"), "x");
}

TEST_F(WedgeOnX11, AKeyHeldByTheUserIsWaitedFor) {
  SetLayout("de");
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device, "stable"));
  Key(XK_Shift_L, true);
  StreamingDevice stream(device);
  stream.Start(kStable);
  // Held past the second the wedge waits: not typed, and said.
  ASSERT_TRUE(wedge_->WaitForLine("waiting for Shift_L to be released")) << wedge_->Output();
  ASSERT_TRUE(wedge_->WaitForLine("desk: not typed: Shift_L is held")) << wedge_->Output();
  // Released while it waits again: typed, with no Shift in the digits.
  ASSERT_TRUE(wedge_->WaitForLine("waiting for Shift_L to be released")) << wedge_->Output();
  Key(XK_Shift_L, false);
  EXPECT_EQ(TypedKeys("1.250<Tab>"), "1.250<Tab>");
  EXPECT_EQ(target_->Output().find("keys: !"), std::string::npos) << target_->Output();
}

// A demand-mode device: asked when the hotkey is pressed, and its answer typed, not the
// weight it gave before.
TEST_F(WedgeOnX11, TheHotkeyAsksADemandModeDevice) {
  SetLayout("us");
  StartTarget();
  PtyIndicator device(1);
  // Asked at the opening and at the press alone, however long the answers take.
  StartWedge(PortSettings(device) +
             "request = \"P\\r\\n\"\nrequest_ms = 86400000\nreply_ms = 86400000\nsilence_ms = 0\n");
  // The request of the opening, answered.
  ASSERT_EQ(device.Receive(20s), "P\r\n");
  device.Send(kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  ASSERT_EQ(device.Receive(20s), "P\r\n");
  device.Send("ST,GS,+0002.500kg\r\n");
  EXPECT_EQ(TypedKeys("2.500<Tab>"), "2.500<Tab>");
}

// Frames without a stability word: stable by the settle rule, and said to be.
TEST_F(WedgeOnX11, FramesWithoutStabilitySettleByTheRule) {
  SetLayout("us");
  StartTarget();
  PtyIndicator device(1);
  StartWedge("[scale.desk]\nport = \"" + device.PortName() +
             "\"\nformat = \"number\"\nsettle_ms = 200\ntrigger = \"stable\"\n");
  StreamingDevice stream(device);
  stream.Start("  1.250 kg\r\n");
  ASSERT_TRUE(wedge_->WaitForLine("desk: the frames carry no stability")) << wedge_->Output();
  EXPECT_EQ(TypedKeys("1.250<Tab>"), "1.250<Tab>");
  const auto typed = wedge_->WaitForLine("typed 1.250<Tab>");
  ASSERT_TRUE(typed) << wedge_->Output();
  EXPECT_NE(typed->find("stable by the settle rule"), std::string::npos) << *typed;
}

// A print-key device: each frame it sends is typed, the same load once.
TEST_F(WedgeOnX11, EachFrameOfAPrintKeyDevice) {
  SetLayout("us");
  StartTarget();
  PtyIndicator device(1);
  StartWedge("template = \"{value}{enter}\"\n" + PortSettings(device, "each"));
  device.Send(kStable);
  EXPECT_EQ(TypedKeys("1.250<Enter>"), "1.250<Enter>");
  device.Send(kStable);
  device.Send("ST,GS,+0000.000kg\r\n");
  device.Send("ST,GS,+0003.000kg\r\n");
  // The same load's second frame passed over; the empty platform and the next load typed.
  EXPECT_EQ(TypedKeys("1.250<Enter>0.000<Enter>3.000<Enter>"), "1.250<Enter>0.000<Enter>3.000<Enter>");
}

TEST_F(WedgeOnX11, AHotkeyTakenByAnotherProgramIsSaid) {
  const KeyCode f9 = XKeysymToKeycode(display_, XK_F9);
  XGrabKey(display_, f9, 0, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
  XSync(display_, False);
  PtyIndicator device(1);
  const std::string file = directory_ + "/wedge.toml";
  std::ofstream(file) << PortSettings(device);
  ChildProcess wedge({INDICATOR_WEDGE_PATH, "--config", file},
                     {"DISPLAY=" + display_name_, "LC_ALL=C", "XDG_STATE_HOME=" + directory_});
  EXPECT_EQ(wedge.Wait(30s), 1);
  EXPECT_NE(wedge.Output().find("F9 is taken by another program"), std::string::npos)
      << wedge.Output();
}

// A port nobody listens on now: the kernel's choice, given back.
unsigned short FreePort() {
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(probe);
    return 0;
  }
  close(probe);
  return ntohs(address.sin_port);
}

// The wedge started before the hub: it says the hub is away, tries again, connects once
// the hub is there, and types what the hub's stream brings.
TEST_F(WedgeOnX11, ReadingsFromTheHubsStream) {
  SetLayout("us");
  StartTarget();
  const unsigned short port = FreePort();
  ASSERT_NE(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  StartWedge("hub = \"ws://" + address + "/api/stream\"\n");
  ASSERT_TRUE(wedge_->WaitForLine("no hub answers")) << wedge_->Output();
  PtyIndicator device(1);
  HubProcess hub({"serve", "--scale", "desk=" + device.PortName() + ",format=st", "--listen", address});
  ASSERT_NE(ServedPort(hub.ErrorOutput("serving")), 0);
  ASSERT_TRUE(wedge_->WaitForLine("connected to ws://" + address)) << wedge_->Output();
  StreamingDevice stream(device);
  stream.Start(kStable);
  ASSERT_TRUE(wedge_->WaitForLine("desk: stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  EXPECT_EQ(TypedKeys("1.250<Tab>"), "1.250<Tab>");
}

// A demand-mode device of the hub's: the press has the hub ask it, and its answer is typed,
// not the weight the hub polled before.
TEST_F(WedgeOnX11, TheHotkeyHasTheHubAskADemandModeDevice) {
  SetLayout("us");
  StartTarget();
  const unsigned short port = FreePort();
  ASSERT_NE(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  PtyIndicator device(1);
  const std::string config = directory_ + "/hub.toml";
  std::ofstream(config) << "[server]\nlisten = \"" << address << "\"\ntoken = \"t0ken\"\n"
                        << "[scale.desk]\nport = \"" << device.PortName()
                        << "\"\nline = \"9600:8N1\"\nformat = \"st\"\nrequest = \"P\\r\\n\"\n"
                        << "request_ms = 86400000\nreply_ms = 86400000\nsilence_ms = 0\n";
  HubProcess hub({"serve", "--config", config});
  ASSERT_NE(ServedPort(hub.ErrorOutput("serving")), 0);
  ASSERT_EQ(device.Receive(20s), "P\r\n");  // the hub's first request, answered
  device.Send(kStable);
  StartWedge("hub = \"ws://" + address + "/api/stream\"\nhub_token = \"t0ken\"\n");
  ASSERT_TRUE(wedge_->WaitForLine("desk: stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  ASSERT_EQ(device.Receive(20s), "P\r\n");
  device.Send("ST,GS,+0002.500kg\r\n");
  EXPECT_EQ(TypedKeys("2.500<Tab>"), "2.500<Tab>");
}

TEST_F(WedgeOnX11, SaysAWaylandSessionTypesIntoXWaylandWindowsOnly) {
  PtyIndicator device(1);
  StartWedge(PortSettings(device), {"WAYLAND_DISPLAY=wayland-0", "XDG_SESSION_TYPE=wayland"});
  EXPECT_NE(wedge_->Output().find("a Wayland session: the weight is typed into XWayland windows only"),
            std::string::npos)
      << wedge_->Output();
}

TEST_F(WedgeOnX11, TypesOnlyIntoTheWindowNamed) {
  SetLayout("us");
  StartTarget();
  PtyIndicator device(1);
  StartWedge("window = \"spreadsheet\"\n" + PortSettings(device));
  StreamingDevice stream(device);
  stream.Start(kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();
  Tap(XK_F9);
  const auto refused = wedge_->WaitForLine("does not match \"spreadsheet\"");
  ASSERT_TRUE(refused) << wedge_->Output();
  // The window the wedge saw: the target, by its title and class.
  EXPECT_NE(refused->find("desk: not typed: the focused window (Typing target (wedge_typing_target"),
            std::string::npos)
      << *refused;
  Tap(XK_x);
  EXPECT_EQ(TypedKeys("x"), "x");
}

// A desktop with a tray (a real XEmbed tray, trayer's): the wedge's icon docks in it, and
// its menu, opened with the mouse and worked with the keyboard as a user would, pauses
// typing, resumes it, and types now into the window that had the focus.
TEST_F(WedgeOnX11, TheTrayIconsMenuPausesAndTypesNow) {
  if (!OnPath("trayer")) GTEST_SKIP() << "no trayer (scripts/bootstrap.sh display)";
  SetLayout("us");
  // At the bottom, clear of the target window at the top.
  ChildProcess tray({"trayer", "--edge", "bottom", "--align", "left", "--widthtype", "pixel",
                     "--width", "64", "--heighttype", "pixel", "--height", "32", "--SetDockType",
                     "false", "--SetPartialStrut", "false", "--transparent", "false"},
                    {"DISPLAY=" + display_name_});
  const Window root = DefaultRootWindow(display_);
  const Window panel = WaitForWindow(root, "trayer");
  ASSERT_NE(panel, 0u) << tray.Output();
  StartTarget();
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  const Window icon = WaitForWindow(panel, "indicator-wedge");
  ASSERT_NE(icon, 0u) << "the icon did not dock: " << wedge_->Output();
  StreamingDevice stream(device);
  stream.Start(kStable);
  ASSERT_TRUE(wedge_->WaitForLine("stable as the frames say")) << wedge_->Output();

  // An item of the menu, by its letter: Type now, Pause, Scale, Open settings, Quit. A
  // click opens it once released (a right button's press would open it under the pointer,
  // where its release could pick an item); clicks near one another would be a double
  // click, so they take turns at the icon's two ends.
  WatchGrabs();
  int end = 8;
  auto choose = [&](KeySym letter) {
    // Grabs of before (the hotkey's own, while F9 was down) are no menu's.
    XSync(display_, False);
    for (XEvent event; XPending(display_);) XNextEvent(display_, &event);
    end = -end;
    Click({Middle(icon).first, Middle(icon).second + end}, 1);
    ASSERT_TRUE(WaitForGrab(true)) << "no menu";
    Tap(letter);
    ASSERT_TRUE(WaitForGrab(false)) << "the menu stays open";
  };
  choose(XK_p);
  ASSERT_TRUE(wedge_->WaitForLine("paused: nothing is typed")) << wedge_->Output();
  Tap(XK_F9);
  ASSERT_TRUE(wedge_->WaitForLine("F9: desk: not typed: typing is paused")) << wedge_->Output();
  choose(XK_p);
  ASSERT_TRUE(wedge_->WaitForLine("typing resumed")) << wedge_->Output();
  choose(XK_t);
  EXPECT_EQ(TypedKeys("1.250<Tab>"), "1.250<Tab>");

  if (const char* picture = std::getenv("INDICATOR_WEDGE_SCREENSHOT")) {
    // For the README: the tray, and the menu open above it.
    ASSERT_TRUE(wedge_->WaitForLine("typed 1.250<Tab>")) << wedge_->Output();
    XSync(display_, False);
    for (XEvent event; XPending(display_);) XNextEvent(display_, &event);
    Click(Middle(icon), 1);
    ASSERT_TRUE(WaitForGrab(true)) << "no menu";
    const Window menu = OpenMenu("indicator-wedge");
    ASSERT_NE(menu, 0u);
    XWindowAttributes shown{};
    XGetWindowAttributes(display_, menu, &shown);
    const int bottom = DisplayHeight(display_, DefaultScreen(display_));
    ChildProcess grab({SCREEN_GRAB_PATH, picture, "0", std::to_string(shown.y - 12),
                       std::to_string(shown.x + shown.width + 24), std::to_string(bottom - shown.y + 12)},
                      {"DISPLAY=" + display_name_, "QT_QPA_PLATFORM=xcb"});
    EXPECT_EQ(grab.Wait(30s), 0) << grab.Output();
  }
}

// No tray: a small window shows the state and the same actions, and never takes the focus
// from the window the weight is typed into.
TEST_F(WedgeOnX11, WithoutATrayASmallWindowLeavesTheFocusAlone) {
  SetLayout("us");
  StartTarget();
  Window focused = 0;
  int revert = 0;
  XGetInputFocus(display_, &focused, &revert);
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  const Window window = WaitForWindow(DefaultRootWindow(display_), "indicator-wedge");
  ASSERT_NE(window, 0u) << wedge_->Output();
  Window now = 0;
  XGetInputFocus(display_, &now, &revert);
  EXPECT_EQ(now, focused);
}

// One wedge a desktop: a second one (started by hand beside the one of the login) would
// type each weight twice, so it says so and ends.
TEST_F(WedgeOnX11, ASecondWedgeOnTheSameDesktopEnds) {
  PtyIndicator device(1);
  StartWedge(PortSettings(device));
  ChildProcess second({INDICATOR_WEDGE_PATH, "--config", directory_ + "/wedge.toml"},
                      {"DISPLAY=" + display_name_, "XDG_STATE_HOME=" + directory_, "LC_ALL=C"});
  EXPECT_EQ(second.Wait(30s), 0);
  EXPECT_NE(second.Output().find("another indicator-wedge runs on this desktop already"),
            std::string::npos)
      << second.Output();
  EXPECT_FALSE(wedge_->Wait(0ms)) << "the first one ended too";
}

// The user's autostart entry: written to start this very program, valid for desktops, and
// gone again when switched off.
TEST(WedgeAutostart, IsSwitchedOnAndOff) {
  const std::string config = ::testing::TempDir() + "wedge-autostart-" + std::to_string(getpid());
  const std::string entry = config + "/autostart/indicator-wedge.desktop";
  {
    ChildProcess on({INDICATOR_WEDGE_PATH, "--autostart", "on"}, {"XDG_CONFIG_HOME=" + config});
    ASSERT_EQ(on.Wait(30s), 0) << on.Output();
  }
  std::ifstream file(entry);
  std::string line, exec;
  while (std::getline(file, line))
    if (line.starts_with("Exec=")) exec = line.substr(5);
  EXPECT_EQ(exec, "\"" + std::filesystem::canonical(INDICATOR_WEDGE_PATH).string() + "\"");
  if (OnPath("desktop-file-validate")) {
    ChildProcess validate({"desktop-file-validate", entry});
    EXPECT_EQ(validate.Wait(30s), 0) << validate.Output();
  }
  ChildProcess off({INDICATOR_WEDGE_PATH, "--autostart", "off"}, {"XDG_CONFIG_HOME=" + config});
  ASSERT_EQ(off.Wait(30s), 0) << off.Output();
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::filesystem::remove_all(config);
}

}  // namespace
