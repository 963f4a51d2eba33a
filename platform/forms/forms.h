#pragma once
// A small form-and-control library: an application object with a message loop, forms built
// from a layout description, and the four control kinds the indicator window uses. One
// interface; the backend (Qt or Win32) is chosen by the build and defines the peers.
//
// Texts are UTF-8. As on the platform, a text ends at its first NUL.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

// ---- Layout description -------------------------------------------------------------
// Plain records for designated initializers: every member has a default, so a layout
// names only what it sets.

enum class TControlKind { Label, GroupBox, ComboBox, Button };
enum class TAlignment { LeftJustify, RightJustify, Center };
enum class TFormBorderStyle { Sizeable, Single, ToolWindow };

struct TFontSpec {
  std::string Name{};
  int Height = 0;  // negative: character height in pixels at PixelsPerInch
};

struct TControlLayout {
  std::string Name{};
  TControlKind Kind = TControlKind::Label;
  std::string Parent{};  // name of the parent control; empty for the form itself
  int Left = 0, Top = 0, Width = 0, Height = 0;
  std::string Text{};    // caption, or a combo box's text
  int TabOrder = -1;     // -1: not a tab stop (labels)
  bool HasFont = false;  // own font instead of the form's
  TFontSpec Font{};
  // Labels
  TAlignment Alignment = TAlignment::LeftJustify;
  bool AutoSize = true;       // the label sizes itself to its text, keeping its left edge
  bool ShowAccelChar = true;  // '&' marks an accelerator: not shown, next character underlined
  // Combo boxes: editable drop-down with automatic completion
  std::vector<std::string> Items{};
  int ItemIndex = -1;
  int ItemHeight = 0;
  int DropDownCount = 8;
  // Buttons: name of the form's handler for a click
  std::string OnClick{};
};

struct TFormLayout {
  std::string Name{};
  std::string Caption{};
  int Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
  TFormBorderStyle BorderStyle = TFormBorderStyle::Sizeable;
  bool SystemMenu = true;  // close box
  bool Minimize = true;    // not shown with the tool-window border
  TFontSpec Font{};
  int PixelsPerInch = 96;
  int TextHeight = 13;
  std::string OnCreate{};  // name of the form's handler run once the form is created
  std::vector<TControlLayout> Controls{};
};

// ---- Controls -----------------------------------------------------------------------

class TForm;

class TControl : public TObject {
 public:
  struct Peer;  // defined by the backend
  ~TControl() override;
  TControl(const TControl&) = delete;
  TControl& operator=(const TControl&) = delete;

  const std::string& Name() const { return FLayout.Name; }
  const TControlLayout& Layout() const { return FLayout; }
  bool Enabled() const;
  void SetEnabled(bool Value);
  bool Focused() const;
  // Geometry as shown, relative to the parent's client area.
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  Peer& GetPeer() const { return *FPeer; }

 protected:
  TControl(TForm& Owner, const TControlLayout& Layout);
  TForm& FOwner;
  TControlLayout FLayout;
  std::unique_ptr<Peer> FPeer;
  friend class TForm;
};

class TLabel : public TControl {
 public:
  TLabel(TForm& Owner, const TControlLayout& Layout);
  // As set, accelerator marks included.
  const std::string& Caption() const { return FCaption; }
  // A caption equal to the one shown changes nothing: a steady weight repeats its line.
  void SetCaption(const std::string& Value);
  // Runs each time the label has taken a new caption (benchmarks time the window by it).
  TNotifyEvent OnCaptionChanged;

 private:
  // The backend shows FCaption, and sizes the label to it if it sizes itself.
  void ShowCaption();
  std::string FCaption;
};

class TGroupBox : public TControl {
 public:
  TGroupBox(TForm& Owner, const TControlLayout& Layout);
  std::string Caption() const;
};

class TComboBox : public TControl {
 public:
  TComboBox(TForm& Owner, const TControlLayout& Layout);
  std::string Text() const;
  void SetText(const std::string& Value);
  int ItemIndex() const;
  std::vector<std::string> Items() const;
};

class TButton : public TControl {
 public:
  TButton(TForm& Owner, const TControlLayout& Layout);
  std::string Caption() const;
  void SetCaption(const std::string& Value);
  TNotifyEvent OnClick;
};

// ---- Forms --------------------------------------------------------------------------

// The controls of Parent (empty: the form itself) in the order the Tab key visits them: tab
// stops in tab order, then the others, each group in layout order.
std::vector<const TControlLayout*> ChildrenInTabOrder(const TFormLayout& Layout,
                                                      const std::string& Parent);

class TForm : public TObject {
 public:
  struct Peer;  // defined by the backend
  // Creates the window and its controls from the layout, hidden.
  explicit TForm(const TFormLayout& Layout);
  ~TForm() override;
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  const TFormLayout& Layout() const { return FLayout; }
  std::string Caption() const;
  void Show();
  bool Visible() const;
  // The user's close request (the caption bar's close box).
  void Close();
  // Position and client size as shown.
  int Left() const;
  int Top() const;
  int ClientWidth() const;
  int ClientHeight() const;

  TControl* FindControl(const std::string& Name) const;
  // The control of that name and class; throws std::logic_error if the layout lacks it.
  template <class T>
  T& Control(const std::string& Name) const {
    if (auto* Found = dynamic_cast<T*>(FindControl(Name))) return *Found;
    throw std::logic_error("form " + FLayout.Name + " has no control " + Name);
  }

  TNotifyEvent OnCreate;
  Peer& GetPeer() const { return *FPeer; }

 protected:
  // Binds the handlers the layout names (OnCreate, OnClick) to the given functions.
  void BindEvents(const std::vector<std::pair<std::string, TNotifyEvent>>& Handlers);

 private:
  // Creates the layout's controls in order (parents before children); each backend's
  // constructor calls it once the form's own window exists.
  void CreateControls();
  TFormLayout FLayout;
  std::unique_ptr<Peer> FPeer;
  std::vector<std::unique_ptr<TControl>> FControls;
};

// ---- Message box --------------------------------------------------------------------

constexpr unsigned MB_OK_ONLY = 0x00;     // one OK button, no icon
constexpr unsigned MB_ERROR_ICON = 0x10;  // the error icon
// A modal system message box owned by Owner (none: no owner); returns when it is closed.
void ShowMessageBox(const TForm* Owner, const std::string& Text, const std::string& Caption,
                    unsigned Type);

// ---- Application --------------------------------------------------------------------

class TApplication {
 public:
  struct Peer;  // defined by the backend
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  void Initialize();
  // The program's name to its user: its taskbar button's on Windows, the display name on
  // Linux desktops; and the default error report's caption.
  const std::string& Title() const { return FTitle; }
  void SetTitle(const std::string& Value);

  // Creates a form, runs its OnCreate; the first form created is the main form and is shown
  // by Run.
  template <class T>
  void CreateForm(T*& Reference) {
    auto Form = std::make_unique<T>();
    Reference = Form.get();
    AdoptForm(std::move(Form));
  }
  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and dispatches messages until Terminate.
  void Run();
  // Dispatches every message waiting, then returns.
  void ProcessMessages();
  // Ends the message loop once the handler running now returns. Closing the main form asks
  // for this.
  void Terminate();
  bool Terminated() const { return FTerminated; }

  // Runs an event handler; an error escaping it goes to HandleException.
  void Dispatch(const TNotifyEvent& Handler, TObject* Sender);
  // The default error report: an error-icon box captioned with the title, showing the
  // error's message with a full stop added.
  void HandleException(const std::exception& Error);

  Peer& GetPeer() const { return *FPeer; }

 private:
  void AdoptForm(std::unique_ptr<TForm> Form);
  std::string FTitle;
  bool FTerminated = false;
  TForm* FMainForm = nullptr;
  std::vector<std::unique_ptr<TForm>> FForms;
  std::unique_ptr<Peer> FPeer;
};

// The one application object; created by the program's entry (or a test).
extern TApplication* Application;
