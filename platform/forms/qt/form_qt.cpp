// A form as a top-level QWidget holding its controls' widgets.

#include <QFont>
#include <cstdlib>
#include <vector>

#include "forms_qt.h"

namespace {

// The tool-window border describes the Windows look, where the application's own hidden
// window gives the program its taskbar button. Here the window manager draws the caption,
// and many leave a tool window off the taskbar and out of Alt-Tab, where a window hidden
// behind others could not be found again: so every form is a normal top-level window. A
// tool window keeps its buttons: a close box, never a minimize box.
Qt::WindowFlags WindowFlagsFor(const TFormLayout& Layout) {
  Qt::WindowFlags Flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (Layout.Minimize && Layout.BorderStyle != TFormBorderStyle::ToolWindow)
    Flags |= Qt::WindowMinimizeButtonHint;
  if (Layout.SystemMenu) Flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  return Flags;
}

// The tab stops of one parent in tab order, each followed by its own children's.
void CollectTabOrder(const TForm& Form, const std::string& Parent, std::vector<QWidget*>& Chain) {
  for (const TControlLayout* Child : ChildrenInTabOrder(Form.Layout(), Parent)) {
    if (Child->TabOrder >= 0) Chain.push_back(Form.FindControl(Child->Name)->GetPeer().Widget);
    CollectTabOrder(Form, Child->Name, Chain);
  }
}

}  // namespace

QFont FontFor(const TFontSpec& Face) {
  QFont Font(ToQString(Face.Name));
  Font.setStyleHint(QFont::SansSerif);  // the fallback where the face is not installed
  if (Face.Height != 0) Font.setPixelSize(std::abs(Face.Height));
  return Font;
}

void TFormWindow::closeEvent(QCloseEvent* Event) {
  // Closing the main form asks the application to end; the window stays until it does, so
  // a read loop running in a click handler goes on until that handler returns.
  if (Application && Application->MainForm() == &FForm) {
    Application->Terminate();
    Event->ignore();
    return;
  }
  Event->accept();
}

TForm::TForm(const TFormLayout& Layout) : FLayout(Layout), FPeer(std::make_unique<Peer>()) {
  FPeer->Window = std::make_unique<TFormWindow>(*this);
  TFormWindow& Window = *FPeer->Window;
  Window.setWindowFlags(WindowFlagsFor(Layout));
  Window.setWindowTitle(ToQString(Layout.Caption));
  Window.setFont(FontFor(Layout.Font));
  Window.move(Layout.Left, Layout.Top);
  if (Layout.BorderStyle == TFormBorderStyle::Sizeable)
    Window.resize(Layout.ClientWidth, Layout.ClientHeight);
  else Window.setFixedSize(Layout.ClientWidth, Layout.ClientHeight);

  CreateControls();

  std::vector<QWidget*> Chain;
  CollectTabOrder(*this, "", Chain);
  for (size_t i = 1; i < Chain.size(); ++i) QWidget::setTabOrder(Chain[i - 1], Chain[i]);
}

TForm::~TForm() = default;

std::string TForm::Caption() const { return FromQString(FPeer->Window->windowTitle()); }

void TForm::Show() {
  FPeer->Window->show();
  FPeer->Window->activateWindow();
}

bool TForm::Visible() const { return FPeer->Window->isVisible(); }

void TForm::Close() { FPeer->Window->close(); }

int TForm::Left() const { return FPeer->Window->x(); }
int TForm::Top() const { return FPeer->Window->y(); }
int TForm::ClientWidth() const { return FPeer->Window->width(); }
int TForm::ClientHeight() const { return FPeer->Window->height(); }
