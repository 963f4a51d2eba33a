// The wedge's face on a Linux desktop, with Qt: the notification-area icon and its menu
// where the desktop has a tray (XEmbed or StatusNotifierItem, as Qt finds one), otherwise a
// small window that stays on top and never takes the keyboard's focus, so that "Type now"
// types into the window the user was in.
#include <cstdlib>
#include <mutex>

#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QVBoxLayout>

#include "wedge/face.h"
#include "wedge/settings.h"

namespace wedge {
namespace {

// One line of state, for the icon's tooltip and the window's label.
QString StateLine(const FaceStatus& status) {
  QString line = status.paused ? "Paused" : status.connected ? "Connected" : "Not connected";
  if (!status.last_typed.empty())
    line += "; last typed " + QString::fromStdString(status.last_typed);
  return line;
}

// A scale's pan over a stand, in the state's colour: green connected, amber paused, grey
// waiting for a connection.
QIcon StateIcon(const FaceStatus& status) {
  QPixmap pixmap(64, 64);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor colour = status.paused      ? QColor(0xd9, 0x8e, 0x04)
                        : status.connected ? QColor(0x1e, 0x8e, 0x3e)
                                           : QColor(0x80, 0x80, 0x80);
  painter.setPen(Qt::NoPen);
  painter.setBrush(colour);
  painter.drawRoundedRect(QRectF(6, 14, 52, 8), 3, 3);    // the pan
  painter.drawRect(QRectF(28, 22, 8, 22));                // the column
  painter.drawRoundedRect(QRectF(10, 44, 44, 14), 4, 4);  // the base with its display
  painter.setBrush(Qt::white);
  painter.drawRect(QRectF(18, 48, 28, 6));
  return QIcon(pixmap);
}

class QtFace final : public Face {
 public:
  explicit QtFace(FaceActions actions) : app_(argc_, argv_), actions_(std::move(actions)) {
    QApplication::setApplicationName("indicator-wedge");
    QApplication::setQuitOnLastWindowClosed(false);
    BuildMenu();
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
      tray_ = new QSystemTrayIcon(&app_);
      tray_->setContextMenu(&menu_);
      // A left click opens the same menu: there is nothing else to show.
      QObject::connect(tray_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger) menu_.popup(QCursor::pos());
      });
    } else {
      BuildWindow();
    }
    Apply(FaceStatus{});
    if (tray_) tray_->show();
    else window_.show();
  }

  ~QtFace() override { delete tray_; }  // before the menu it holds

  void Show(const FaceStatus& status) override {
    QMetaObject::invokeMethod(&app_, [this, status] { Apply(status); }, Qt::QueuedConnection);
  }
  void Run() override { QApplication::exec(); }
  void Quit() override {
    QMetaObject::invokeMethod(&app_, [] { QApplication::quit(); }, Qt::QueuedConnection);
  }

 private:
  // Each item has its letter, so the menu is worked from the keyboard as well.
  void BuildMenu() {
    // The state first, for desktops that show no tooltips.
    state_ = menu_.addAction("");
    state_->setEnabled(false);
    menu_.addSeparator();
    QObject::connect(menu_.addAction("&Type now"), &QAction::triggered, [this] { actions_.type_now(); });
    pause_ = menu_.addAction("&Pause");
    pause_->setCheckable(true);
    QObject::connect(pause_, &QAction::triggered, [this](bool paused) { actions_.pause(paused); });
    scale_menu_ = menu_.addMenu("&Scale");
    scale_group_ = new QActionGroup(&menu_);
    menu_.addSeparator();
    QObject::connect(menu_.addAction("&Open settings"), &QAction::triggered,
                     [this] { actions_.open_settings(); });
    QObject::connect(menu_.addAction("&Quit"), &QAction::triggered, [this] { actions_.quit(); });
  }

  void BuildWindow() {
    window_.setWindowTitle("indicator-wedge");
    // Never the focus: the keys go to the window the user was typing in.
    window_.setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    window_.setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(&window_);
    state_label_ = new QLabel(&window_);
    layout->addWidget(state_label_);
    auto* row = new QHBoxLayout;
    auto button = [&](const QString& text) {
      auto* made = new QPushButton(text, &window_);
      made->setFocusPolicy(Qt::NoFocus);
      row->addWidget(made);
      return made;
    };
    QObject::connect(button("Type now"), &QPushButton::clicked, [this] { actions_.type_now(); });
    pause_button_ = button("Pause");
    pause_button_->setCheckable(true);
    QObject::connect(pause_button_, &QPushButton::clicked, [this](bool paused) { actions_.pause(paused); });
    scale_box_ = new QComboBox(&window_);
    scale_box_->setFocusPolicy(Qt::NoFocus);
    row->addWidget(scale_box_);
    QObject::connect(scale_box_, &QComboBox::activated, [this](int index) {
      actions_.choose_scale(scale_box_->itemText(index).toStdString());
    });
    QObject::connect(button("Open settings"), &QPushButton::clicked, [this] { actions_.open_settings(); });
    QObject::connect(button("Quit"), &QPushButton::clicked, [this] { actions_.quit(); });
    layout->addLayout(row);
    notice_label_ = new QLabel(&window_);
    notice_label_->setTextInteractionFlags(Qt::NoTextInteraction);
    layout->addWidget(notice_label_);
  }

  void Apply(const FaceStatus& status) {
    const QString state = StateLine(status);
    pause_->setChecked(status.paused);
    if (scales_ != status.scales) {
      scales_ = status.scales;
      scale_menu_->clear();
      for (QAction* old : scale_group_->actions()) scale_group_->removeAction(old);
      for (const auto& name : scales_) {
        QAction* choice = scale_menu_->addAction(QString::fromStdString(name));
        choice->setCheckable(true);
        scale_group_->addAction(choice);
        QObject::connect(choice, &QAction::triggered, [this, name] { actions_.choose_scale(name); });
      }
      if (scale_box_) {
        scale_box_->clear();
        for (const auto& name : scales_) scale_box_->addItem(QString::fromStdString(name));
      }
    }
    scale_menu_->setEnabled(!scales_.empty());
    for (QAction* choice : scale_group_->actions())
      choice->setChecked(choice->text().toStdString() == status.scale);
    state_->setText(state);
    if (tray_) {
      tray_->setIcon(StateIcon(status));
      tray_->setToolTip("indicator-wedge\n" + state);
    } else {
      window_.setWindowIcon(StateIcon(status));
      state_label_->setText(state);
      notice_label_->setText(QString::fromStdString(status.notice));
      pause_button_->setChecked(status.paused);
      scale_box_->setCurrentText(QString::fromStdString(status.scale));
    }
  }

  int argc_ = 1;
  char name_[16] = "indicator-wedge";
  char* argv_[2] = {name_, nullptr};
  QApplication app_;
  FaceActions actions_;
  QMenu menu_;
  QAction* state_ = nullptr;
  QAction* pause_ = nullptr;
  QMenu* scale_menu_ = nullptr;
  QActionGroup* scale_group_ = nullptr;
  std::vector<std::string> scales_;
  QSystemTrayIcon* tray_ = nullptr;
  QWidget window_;
  QLabel* state_label_ = nullptr;
  QLabel* notice_label_ = nullptr;
  QPushButton* pause_button_ = nullptr;
  QComboBox* scale_box_ = nullptr;
};

}  // namespace

std::unique_ptr<Face> MakeFace(FaceActions actions, std::string& problem) {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) {
    problem = "no desktop (neither DISPLAY nor WAYLAND_DISPLAY is set)";
    return nullptr;
  }
  if (wayland && !*wayland) unsetenv("WAYLAND_DISPLAY");  // set but empty: X11's desktop
  return std::make_unique<QtFace>(std::move(actions));
}

bool OpenSettingsFile(const std::string& path, std::string& why) {
  if (!WriteStarterSettings(path, why)) return false;
  if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)))) return true;
  why = "no program opens " + path + " (xdg-open found none): edit it with any text editor";
  return false;
}

}  // namespace wedge
