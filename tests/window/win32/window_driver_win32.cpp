// The window driver over Win32: input goes in as the messages the system would deliver, and
// a hook on the messages the thread's windows handle catches message boxes as they are set
// up and notices when a pending action's moment has come.
//
// Win32 has no callback for "every pass of a message loop", so a pending action is armed
// instead: whenever a window handles a message (the window's state changes only so), and on
// a timer for anything else, each action's condition is checked, and an action whose
// condition holds gets a message posted for it. The next pass of whatever loop is pumping
// (ProcessMessages, a message box's, Run's) delivers it.

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "forms_win32.h"
#include "window_driver.h"

namespace {

bool HasClass(HWND Window, const wchar_t* Name) {
  wchar_t Class[32];
  return GetClassNameW(Window, Class, 32) && lstrcmpiW(Class, Name) == 0;
}

// The children that show once their dialog does: set up, it is not visible yet.
std::vector<HWND> VisibleChildren(HWND Parent, const wchar_t* Class) {
  std::vector<HWND> Found;
  for (HWND Child = GetWindow(Parent, GW_CHILD); Child; Child = GetWindow(Child, GW_HWNDNEXT))
    if ((GetWindowLongW(Child, GWL_STYLE) & WS_VISIBLE) && HasClass(Child, Class))
      Found.push_back(Child);
  return Found;
}

bool IsIcon(HWND Static) { return (GetWindowLongW(Static, GWL_STYLE) & SS_TYPEMASK) == SS_ICON; }

MessageBoxSeen ReadMessageBox(HWND Box) {
  MessageBoxSeen Seen;
  Seen.Caption = Narrow(WindowText(Box));
  for (HWND Static : VisibleChildren(Box, L"Static")) {
    if (!IsIcon(Static)) {
      Seen.Text = Narrow(WindowText(Static));
    } else if (auto Icon = reinterpret_cast<HICON>(SendMessageW(Static, STM_GETICON, 0, 0))) {
      const bool Error = Icon == LoadIconW(nullptr, IDI_ERROR);
      Seen.Icon = Error ? MessageBoxIcon::Error : MessageBoxIcon::Other;
    }
  }
  Seen.Buttons = static_cast<int>(VisibleChildren(Box, L"Button").size());
  Seen.Owner = FormOfWindow(GetWindow(Box, GW_OWNER));
  return Seen;
}

// '&' marks the next character as the accelerator and "&&" stands for '&'; the mark itself
// is not drawn.
std::string WithoutAcceleratorMarks(const std::string& Text) {
  std::string Shown;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '&') ++i;
    if (i < Text.size()) Shown += Text[i];
  }
  return Shown;
}

class Win32WindowDriver;
Win32WindowDriver* TheDriver = nullptr;  // hook and window procedures carry no context

constexpr wchar_t kDriverClass[] = L"WindowDriverWindow";
constexpr UINT kRunAction = WM_APP + 1;  // WPARAM: the pending action's number

class Win32WindowDriver : public WindowDriver {
 public:
  Win32WindowDriver() {
    TheDriver = this;
    static const ATOM Registered = [] {
      WNDCLASSEXW Class{};
      Class.cbSize = sizeof Class;
      Class.lpfnWndProc = DriverWindowProc;
      Class.hInstance = GetModuleHandleW(nullptr);
      Class.lpszClassName = kDriverClass;
      return RegisterClassExW(&Class);
    }();
    (void)Registered;
    FWindow = CreateWindowExW(0, kDriverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
    SetTimer(FWindow, 1, USER_TIMER_MINIMUM, nullptr);
    FHook = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterMessage, nullptr, GetCurrentThreadId());
  }

  ~Win32WindowDriver() override {
    UnhookWindowsHookEx(FHook);
    DestroyWindow(FWindow);
    TheDriver = nullptr;
  }

  void ShowAndActivate(TForm& Form) override {
    Form.Show();
    HWND Window = Form.GetPeer().Window;
    for (int Pass = 0; Pass < 200 && GetActiveWindow() != Window; ++Pass) {
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (GetActiveWindow() != Window) SetActiveWindow(Window);
    Application->ProcessMessages();
  }

  // As the mouse would: nothing happens on a disabled button.
  void Click(TButton& Button) override {
    HWND Window = Button.GetPeer().Window;
    if (IsWindowEnabled(Window)) SendMessageW(Window, BM_CLICK, 0, 0);
  }

  // Characters go through the message loop, past the dialog manager, as typed ones do.
  void Type(TComboBox& Box, const std::string& Keys) override {
    HWND Combo = Box.GetPeer().Window;
    SetFocus(Combo);
    SendMessageW(Combo, CB_SETEDITSEL, 0, MAKELPARAM(0, -1));
    HWND Edit = GetFocus();
    for (wchar_t Key : Widen(Keys)) {
      PostMessageW(Edit, WM_CHAR, Key, 1);
      Application->ProcessMessages();
    }
  }

  void PressTab() override {
    HWND Focus = GetFocus();
    PostMessageW(Focus, WM_KEYDOWN, VK_TAB, 0x000F0001);
    PostMessageW(Focus, WM_KEYUP, VK_TAB, 0xC00F0001);
    Application->ProcessMessages();
  }

  void RequestClose(TForm& Form) override {
    SendMessageW(Form.GetPeer().Window, WM_SYSCOMMAND, SC_CLOSE, 0);
  }

  std::string ShownText(const TLabel& Label) const override {
    return Label.Layout().ShowAccelChar ? WithoutAcceleratorMarks(Label.Caption())
                                        : Label.Caption();
  }

  void RunWhen(std::function<bool()> Ready, std::function<void()> Action) override {
    FActions.emplace(FNextAction++, Pending{std::move(Ready), std::move(Action)});
    ++FPending;
    ArmReadyActions();
  }

 private:
  struct Pending {
    std::function<bool()> Ready;
    std::function<void()> Action;
    bool Armed = false;
  };

  void ArmReadyActions() {
    if (FChecking) return;  // a condition that asks a window reaches here again
    FChecking = true;
    for (auto& [Number, Action] : FActions) {
      if (!Action.Armed && Action.Ready()) {
        Action.Armed = true;
        PostMessageW(FWindow, kRunAction, Number, 0);
      }
    }
    FChecking = false;
  }

  void RunAction(WPARAM Number) {
    auto Found = FActions.find(Number);
    if (Found == FActions.end()) return;
    if (!Found->second.Ready()) {  // its moment passed before a loop came round
      Found->second.Armed = false;
      return;
    }
    auto Action = std::move(Found->second.Action);
    FActions.erase(Found);
    --FPending;
    Action();
  }

  static LRESULT CALLBACK DriverWindowProc(HWND Window, UINT Message, WPARAM WParam,
                                           LPARAM LParam) {
    if (TheDriver && Message == kRunAction) {
      TheDriver->RunAction(WParam);
      return 0;
    }
    if (TheDriver && Message == WM_TIMER) {
      TheDriver->ArmReadyActions();
      return 0;
    }
    return DefWindowProcW(Window, Message, WParam, LParam);
  }

  // A message box is read once its dialog procedure has set it up, and answered with its
  // first button as soon as its own message loop runs.
  static void MessageBoxSetUp(HWND Box) {
    TheDriver->BoxAppeared(ReadMessageBox(Box));
    const auto Buttons = VisibleChildren(Box, L"Button");
    if (!Buttons.empty())
      PostMessageW(Box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Buttons.front()), BN_CLICKED),
                   reinterpret_cast<LPARAM>(Buttons.front()));
  }

  static LRESULT CALLBACK AfterMessage(int Code, WPARAM WParam, LPARAM LParam) {
    const auto* Call = reinterpret_cast<const CWPRETSTRUCT*>(LParam);
    if (Code == HC_ACTION && TheDriver) {
      if (Call->message == WM_INITDIALOG && HasClass(Call->hwnd, L"#32770"))
        MessageBoxSetUp(Call->hwnd);
      TheDriver->ArmReadyActions();
    }
    return CallNextHookEx(nullptr, Code, WParam, LParam);
  }

  HWND FWindow = nullptr;
  HHOOK FHook = nullptr;
  std::map<WPARAM, Pending> FActions;
  WPARAM FNextAction = 0;
  bool FChecking = false;
};

}  // namespace

std::unique_ptr<WindowDriver> MakeWindowDriver() { return std::make_unique<Win32WindowDriver>(); }
