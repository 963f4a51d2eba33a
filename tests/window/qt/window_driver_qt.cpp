// The window driver over Qt: input goes in through Qt's test events, message boxes are
// caught as they are shown, and pending actions ride on zero-interval timers, which every
// pass of an event loop (ProcessMessages, a modal box) fires.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <stdexcept>

#include "forms_qt.h"
#include "window_driver.h"

namespace {

MessageBoxIcon IconOf(const QMessageBox& Box) {
  switch (Box.icon()) {
    case QMessageBox::NoIcon:
      return MessageBoxIcon::None;
    case QMessageBox::Critical:
      return MessageBoxIcon::Error;
    default:
      return MessageBoxIcon::Other;
  }
}

const TForm* FormOf(const QWidget* Widget) {
  const auto* Window = dynamic_cast<const TFormWindow*>(Widget);
  return Window ? &Window->Form() : nullptr;
}

class QtWindowDriver : public QObject, public WindowDriver {
 public:
  QtWindowDriver() { qApp->installEventFilter(this); }
  ~QtWindowDriver() override { qApp->removeEventFilter(this); }

  void ShowAndActivate(TForm& Form) override {
    Form.Show();
    if (!QTest::qWaitForWindowActive(Form.GetPeer().Window.get()))
      throw std::runtime_error("the form's window did not become active");
  }

  void Click(TButton& Button) override {
    QTest::mouseClick(Button.GetPeer().Widget, Qt::LeftButton);
  }

  void Type(TComboBox& Box, const std::string& Keys) override {
    auto* Combo = static_cast<QComboBox*>(Box.GetPeer().Widget);
    Combo->setFocus(Qt::TabFocusReason);
    Combo->lineEdit()->selectAll();
    for (char Key : Keys) {
      if (Key == '\b') QTest::keyClick(Combo, Qt::Key_Backspace);
      else QTest::keyClick(Combo, Key);
    }
  }

  void PressTab() override { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab); }

  void RequestClose(TForm& Form) override { Form.GetPeer().Window->close(); }

  std::string ShownText(const TLabel& Label) const override {
    return FromQString(static_cast<const QLabel*>(Label.GetPeer().Widget)->text());
  }

  void RunWhen(std::function<bool()> Ready, std::function<void()> Action) override {
    // One timer per action: Qt never re-enters a timer whose handler is still running, so
    // an action that pumps must not share its timer with the ones that follow it.
    auto* Timer = new QTimer(this);
    connect(Timer, &QTimer::timeout, this,
            [this, Timer, Ready = std::move(Ready), Action = std::move(Action)] {
              if (!Timer->isActive() || !Ready()) return;
              Timer->stop();
              --FPending;
              Action();
            });
    ++FPending;
    Timer->start(0);
  }

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override {
    auto* Box = qobject_cast<QMessageBox*>(Watched);
    if (!Box || Event->type() != QEvent::Show || Event->spontaneous()) return false;
    BoxAppeared({.Text = FromQString(Box->text()),
                 .Caption = FromQString(Box->windowTitle()),
                 .Icon = IconOf(*Box),
                 .Buttons = static_cast<int>(Box->buttons().size()),
                 .Owner = FormOf(Box->parentWidget())});
    // Answered from the box's own loop, once it runs.
    QTimer::singleShot(0, Box,
                       [Box] { QTest::mouseClick(Box->buttons().constFirst(), Qt::LeftButton); });
    return false;
  }
};

}  // namespace

std::unique_ptr<WindowDriver> MakeWindowDriver() { return std::make_unique<QtWindowDriver>(); }
