// The window on a Linux desktop: a normal top-level window, so that the taskbar and Alt-Tab
// list it, with the fixed size, caption and buttons of its layout, in a program the desktop
// knows by its title and desktop file name.

#include <QGuiApplication>
#include <QWidget>

#include "forms_qt.h"
#include "window_fixture.h"

namespace {

using DesktopWindowTest = IndicatorWindowTest;

TEST_F(DesktopWindowTest, IsANormalTopLevelWindowWithACloseBoxOnly) {
  const Qt::WindowFlags Flags = Window().GetPeer().Window->windowFlags();
  EXPECT_EQ(Flags & Qt::WindowType_Mask, Qt::Window);  // not a tool window
  EXPECT_TRUE(Flags & Qt::WindowTitleHint);
  EXPECT_TRUE(Flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(Flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(Flags & Qt::WindowMaximizeButtonHint);
}

TEST_F(DesktopWindowTest, KeepsItsFixedSizeAndCaption) {
  const QWidget& Shown = *Window().GetPeer().Window;
  EXPECT_EQ(Shown.minimumSize(), QSize(431, 111));
  EXPECT_EQ(Shown.maximumSize(), QSize(431, 111));
  EXPECT_EQ(Window().Caption(), "Индикатор ТВЛ 7");
}

TEST_F(DesktopWindowTest, ProgramIsKnownByItsTitleAndDesktopFileName) {
  EXPECT_EQ(Application->Title(), kTitle);
  EXPECT_EQ(QGuiApplication::desktopFileName(), "indicator");
  // Qt would append a display name to every caption on the desktop.
  EXPECT_TRUE(QGuiApplication::applicationDisplayName().isEmpty() ||
              QGuiApplication::applicationDisplayName() == QCoreApplication::applicationName());
}

}  // namespace
