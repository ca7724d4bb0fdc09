// The main window as a frameless window on a desktop: its own frame (moving, resizing, maximising), its
// place on the screen, life without a tray, the dashboard's pictures, the callout highlight, the program's
// icon and the entries of forms not registered yet. Real widgets on the offscreen platform, mouse input
// through the window system's entry point; the tray's presence comes from a probe the test sets.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <memory>

#include "TestSupport.h"
#include "core/ProgramState.h"
#include "platform/Autostart.h"
#include "platform/DesktopEntry.h"
#include "platform/DesktopLink.h"
#include "platform/ProgramFolder.h"
#include "service/HttpTestClient.h"
#include "shell/AutoRun.h"
#include "shell/CalloutPopup.h"
#include "shell/Dialogs.h"
#include "shell/FormRegistry.h"
#include "shell/ProgramIcon.h"
#include "shell/TabNames.h"
#include "shell/UFormset.h"
#include "shell/Unitmain.h"
#include "shell/Unitmain_Frame.h"
#include "shell/login.h"

using qvtest::ReadFile;
using qvtest::TempDir;

namespace {

const QColor kHighlight(236, 117, 97);
const QColor kDisabledTile(192, 196, 204);

TEST(FrameRules, StartGeometryEdgesAndResizing) {
  const QSize preferred(1200, 760), minimum(740, 442);
  struct {
    QRect available;
    QRect expected;
  } starts[] = {
      {{0, 0, 1024, 728}, {0, 0, 1024, 728}},           // 1024x768 less a task bar: shrunk to fit
      {{0, 0, 1920, 1040}, {360, 140, 1200, 760}},      // centred
      {{1920, 32, 1280, 992}, {1960, 148, 1200, 760}},  // a second screen with a top panel
      {{0, 0, 640, 400}, {0, 0, 740, 442}},             // smaller than the window can be: its top left
  };
  for (const auto& c : starts)
    EXPECT_EQ(StartGeometry(c.available, preferred, minimum), c.expected) << c.available.width();

  const QSize window(800, 600);
  struct {
    QPoint pos;
    Qt::Edges edges;
  } hits[] = {{{0, 300}, Qt::LeftEdge},
              {{4, 300}, Qt::LeftEdge},
              {{5, 300}, {}},
              {{400, 300}, {}},
              {{799, 300}, Qt::RightEdge},
              {{400, 0}, Qt::TopEdge},
              {{400, 595}, Qt::BottomEdge},
              {{0, 0}, Qt::LeftEdge | Qt::TopEdge},
              {{799, 599}, Qt::RightEdge | Qt::BottomEdge},
              {{800, 300}, {}},
              {{-1, 300}, {}}};
  for (const auto& h : hits)
    EXPECT_EQ(FrameEdgesAt(window, h.pos, kResizeBorder), h.edges) << h.pos.x() << "," << h.pos.y();

  const QRect start(100, 50, 800, 600);
  const QSize least(740, 442);
  struct {
    Qt::Edges edges;
    QPoint delta;
    QRect expected;
  } drags[] = {{Qt::RightEdge, {40, 9}, {100, 50, 840, 600}},
               {Qt::LeftEdge, {-30, 0}, {70, 50, 830, 600}},
               {Qt::TopEdge | Qt::LeftEdge, {20, 30}, {120, 80, 780, 570}},
               {Qt::BottomEdge, {0, -100}, {100, 50, 800, 500}},
               {Qt::RightEdge, {-500, 0}, {100, 50, 740, 600}},  // not below the minimum
               {Qt::LeftEdge, {500, 0}, {160, 50, 740, 600}},    // the right edge stays
               {Qt::TopEdge, {0, 400}, {100, 208, 800, 442}}};
  for (const auto& d : drags)
    EXPECT_EQ(ResizedGeometry(start, d.edges, d.delta, least), d.expected) << d.delta.x();
}

class MainWindowFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QV_EXE_DIR", exe.path().c_str(), 1);
    setenv("HOME", (home.path() + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.path() + "etc-xdg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    qvtest::CreateSchemaDatabase(exe.file("DB/QvInOut.db"));
    // Showing the window starts the service: on ports of its own.
    qvtest::WriteFile(exe.file("QvSys.ini"), "[Sys]\r\nhttpport=" + std::to_string(qvtest::FreePort()) +
                                                 "\r\nhttpsport=" + std::to_string(qvtest::FreePort()) +
                                                 "\r\n");
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r);
      return false;
    });
    TForm_main::SetSystemTrayProbeForTesting([this] { return tray; });
    ExeDir = exe.path();
    settings.reset(FFormSet = new TFFormSet());
    main = std::make_unique<TForm_main>();
  }
  void TearDown() override {
    if (main && main->btstop->isEnabled()) main->btstopClick();
    main.reset();
    FFormSet = nullptr;
    settings.reset();
    TForm_main::SetSystemTrayProbeForTesting({});
    SetDialogHandlerForTesting({});
  }

  void Show() {
    main->show();
    QCoreApplication::processEvents();
  }
  // A point of the top bar itself (its stretching spacer), in the window's coordinates.
  QPoint BarPoint() const {
    for (int i = 0; i < main->GPPanelTop->layout()->count(); ++i)
      if (QLayoutItem* item = main->GPPanelTop->layout()->itemAt(i);
          item->spacerItem() && item->geometry().width() > 40)
        return main->GPPanelTop->mapTo(main.get(), item->geometry().center());
    return {};
  }
  // Presses the left button at from, moves it by delta and releases it, all in the window's coordinates
  // at the time of the press.
  void Drag(QPoint from, QPoint delta) {
    QWindow* window = main->windowHandle();
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    const QPoint to = window->mapToGlobal(from + delta);
    QTest::mouseMove(window, from + delta);
    // Released where the pointer is, wherever the window went.
    QTest::mouseRelease(window, Qt::LeftButton, {}, window->mapFromGlobal(to));
    QCoreApplication::processEvents();
  }
  static QColor PixelOf(QWidget* w, QPoint p) {
    QImage shot = w->grab().toImage();
    return shot.pixelColor(p * shot.devicePixelRatio());
  }
  // A tile's ground: beside its labels' texts, away from its rounded corners.
  static QColor TileGround(QWidget* tile) {
    return PixelOf(tile, QPoint(tile->width() - 8, tile->height() / 2));
  }

  TempDir exe, home;
  bool tray = true;
  std::unique_ptr<TFFormSet> settings;
  std::unique_ptr<TForm_main> main;
  std::vector<DialogRequest> boxes;
};

TEST_F(MainWindowFrame, FramelessWithItsIconStartingCentredOnTheScreen) {
  EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);
  ASSERT_FALSE(main->windowIcon().isNull());
  // The drawn icon: its dark ground at the middle of the left edge.
  QImage icon = main->windowIcon().pixmap(64, 64).toImage();
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.pixelColor(6, 32), QColor(0x2d, 0x34, 0x42));
  EXPECT_FALSE(main->TrayIcon1->icon().isNull());
  EXPECT_EQ(main->TrayIcon1->icon().pixmap(64, 64).toImage().pixelColor(6, 32), QColor(0x2d, 0x34, 0x42));

  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  Show();
  const QRect g = main->geometry();
  EXPECT_TRUE(available.contains(g)) << g.width() << "x" << g.height();
  EXPECT_EQ(g, StartGeometry(available, QSize(1200, 760), main->minimumSizeHint()));
  EXPECT_LE(std::abs(g.center().x() - available.center().x()), 1);
  EXPECT_LE(std::abs(g.center().y() - available.center().y()), 1);
}

TEST_F(MainWindowFrame, MovedByTheTopBarResizedFromItsEdges) {
  Show();
  main->setGeometry(40, 30, 760, 500);
  QCoreApplication::processEvents();
  ASSERT_EQ(main->geometry(), QRect(40, 30, 760, 500));

  const QPoint bar = BarPoint();
  ASSERT_FALSE(bar.isNull());
  Drag(bar, QPoint(30, 20));
  EXPECT_EQ(main->geometry(), QRect(70, 50, 760, 500));

  // A drag that starts on a button of the bar is the button's.
  QWidget* shortcut = main->scGPCharGlyphButton12;
  Drag(shortcut->mapTo(main.get(), shortcut->rect().center()), QPoint(30, 20));
  EXPECT_EQ(main->pos(), QPoint(70, 50));

  // Hovering the right edge shows the resize cursor; dragging it widens the window.
  QTest::mouseMove(main->windowHandle(), QPoint(758, 250));
  ASSERT_TRUE(QGuiApplication::overrideCursor());
  EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::SizeHorCursor);
  Drag(QPoint(758, 250), QPoint(40, 0));
  EXPECT_EQ(main->geometry(), QRect(70, 50, 800, 500));
  Drag(QPoint(1, 250), QPoint(-30, 0));
  EXPECT_EQ(main->geometry(), QRect(40, 50, 830, 500));
  Drag(QPoint(400, 499), QPoint(0, 25));
  EXPECT_EQ(main->geometry(), QRect(40, 50, 830, 525));
  QTest::mouseMove(main->windowHandle(), QPoint(400, 250));
  EXPECT_FALSE(QGuiApplication::overrideCursor());

  // Maximised it neither moves nor resizes.
  main->MaxButtonClick();
  QCoreApplication::processEvents();
  const QRect maximised = main->geometry();
  Drag(BarPoint(), QPoint(30, 20));
  Drag(QPoint(maximised.width() - 2, 250), QPoint(-40, 0));
  EXPECT_EQ(main->geometry(), maximised);
}

TEST_F(MainWindowFrame, RestoreAfterMaximiseGivesBackSizeAndPlace) {
  Show();
  main->setGeometry(50, 40, 760, 480);
  QCoreApplication::processEvents();
  const int leastWidth = main->minimumSizeHint().width();
  EXPECT_LT(leastWidth, 760);

  QTest::mouseDClick(main->windowHandle(), Qt::LeftButton, {}, BarPoint());
  QCoreApplication::processEvents();
  ASSERT_TRUE(main->isMaximized());
  EXPECT_EQ(main->geometry(), QGuiApplication::primaryScreen()->availableGeometry());
  // The dashboard panels share the width but do not hold the window at it.
  EXPECT_EQ(main->PanelIn->width(), (main->scGPPanel15->width() - 40 + 1) / 2);
  EXPECT_EQ(main->minimumSizeHint().width(), leastWidth);
  EXPECT_LT(main->minimumWidth(), 760);

  main->MaxButtonClick();
  QCoreApplication::processEvents();
  EXPECT_FALSE(main->isMaximized());
  EXPECT_EQ(main->geometry(), QRect(50, 40, 760, 480));
  EXPECT_EQ(main->PanelIn->width(), (main->scGPPanel15->width() - 40 + 1) / 2);

  // Narrower than the start width, down to the least the contents need.
  main->resize(leastWidth, 480);
  QCoreApplication::processEvents();
  EXPECT_EQ(main->width(), leastWidth);
}

TEST_F(MainWindowFrame, WithoutATrayCloseAndMinimiseMinimiseAndTheTopBarOffersTheTrayMenu) {
  tray = false;
  main->WatchTrayHost();
  Show();
  EXPECT_FALSE(main->TrayIcon1->isVisible());

  main->scGPGlyphButton8->click();  // close
  QCoreApplication::processEvents();
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(main->isMinimized());
  EXPECT_TRUE(main->FAppMinimized);
  EXPECT_EQ(main->actAction->text(), "显示");
  EXPECT_TRUE(boxes.empty());

  // Brought back from the task bar: shown again.
  main->setWindowState(main->windowState() & ~Qt::WindowMinimized);
  QCoreApplication::processEvents();
  EXPECT_FALSE(main->FAppMinimized);
  EXPECT_EQ(main->actAction->text(), "隐藏");

  main->MinButton->click();
  QCoreApplication::processEvents();
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(main->isMinimized());

  // The tray menu's entries on the top bar, also over its buttons.
  main->ApplicationEvents1Restore();
  QCoreApplication::processEvents();
  for (QWidget* target : {static_cast<QWidget*>(main->GPPanelTop), static_cast<QWidget*>(main->GPBtLogin)}) {
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(5, 5), target->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(target, &menuEvent);
    EXPECT_TRUE(main->PopupMenu1->isVisible()) << target->objectName().toStdString();
    main->PopupMenu1->hide();
  }
  EXPECT_TRUE(main->PopupMenu1->actions().contains(main->miVisible));
  EXPECT_TRUE(main->PopupMenu1->actions().contains(main->miClose));
  main->miVisible->trigger();  // "隐藏": minimised
  QCoreApplication::processEvents();
  EXPECT_TRUE(main->isMinimized());
  main->miVisible->trigger();  // "显示"
  QCoreApplication::processEvents();
  EXPECT_FALSE(main->isMinimized());
  EXPECT_TRUE(main->isVisible());

  // A tray that appears later gets the icon, and closing hides the window there.
  tray = true;
  main->WatchTrayHost();
  EXPECT_TRUE(main->TrayIcon1->isVisible());
  main->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(main->isVisible());
  EXPECT_TRUE(main->FAppMinimized);

  // The tray goes while the window is hidden in it: the window comes back, minimised.
  tray = false;
  main->WatchTrayHost();
  QCoreApplication::processEvents();
  EXPECT_FALSE(main->TrayIcon1->isVisible());
  EXPECT_TRUE(main->isVisible());
  EXPECT_TRUE(main->isMinimized());
  EXPECT_TRUE(main->FAppMinimized);
  EXPECT_TRUE(main->TrayWatch->isActive());
}

TEST_F(MainWindowFrame, TheDashboardPanelsShowTheirPictures) {
  main->resize(1200, 760);
  Show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  const struct {
    QWidget* panel;
    const char* picture;
    QColor color;  // a colour of the drawing
  } panels[] = {{main->PanelIn, "PanelInPicture", QColor(0x40, 0x9e, 0xff)},
                {main->PanelOut, "PanelOutPicture", QColor(0xec, 0x75, 0x61)}};
  for (const auto& p : panels) {
    auto* picture = p.panel->findChild<QWidget*>(p.picture);
    ASSERT_TRUE(picture) << p.picture;
    // It fills the panel below the caption.
    EXPECT_GT(picture->height(), p.panel->height() / 2) << p.picture;
    EXPECT_GT(picture->width(), p.panel->width() * 3 / 4) << p.picture;
    QImage shot = p.panel->grab().toImage();
    int drawn = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) drawn += shot.pixelColor(x, y) == p.color;
    EXPECT_GT(drawn, 200) << p.picture;
  }
}

TEST_F(MainWindowFrame, TheLeftBarHighlightFollowsTheOpenCallout) {
  Show();
  QPushButton* basic = main->scGPCharGlyphButton9;
  QPushButton* reports = main->scGPCharGlyphButton3;
  auto lit = [this](QWidget* b) { return PixelOf(b, QPoint(3, 3)) == kHighlight; };
  EXPECT_FALSE(lit(basic));
  EXPECT_FALSE(lit(reports));

  main->scGPCharGlyphButton9MouseEnter();
  ASSERT_TRUE(main->Callout->isVisible());
  EXPECT_TRUE(lit(basic));
  EXPECT_FALSE(lit(reports));

  main->scGPCharGlyphButton3MouseEnter();  // the other callout takes over
  EXPECT_FALSE(main->Callout->isVisible());
  ASSERT_TRUE(main->Callout2->isVisible());
  EXPECT_FALSE(lit(basic));
  EXPECT_TRUE(lit(reports));

  // Closed: neither stays lit, even with the mouse still marked as over the button (a popup keeps the
  // button from hearing that the mouse left).
  reports->setAttribute(Qt::WA_UnderMouse, true);
  main->Callout2->Close();
  EXPECT_FALSE(main->Callout2->isVisible());
  EXPECT_FALSE(lit(reports));
  EXPECT_FALSE(lit(basic));
  main->scGPCharGlyphButton9MouseDown();
  main->Callout->Close();
  EXPECT_FALSE(lit(basic));
}

TEST_F(MainWindowFrame, TilesOfFormsNotRegisteredAreDisabledUntilTheFormRegisters) {
  // This program registers no forms but the one below.
  ASSERT_FALSE(IsFormClassRegistered("TFInList"));
  ASSERT_FALSE(IsFormClassRegistered("TFOutList"));
  Show();
  EXPECT_FALSE(main->scGPPanel5->isEnabled());
  EXPECT_FALSE(main->scGPCharGlyphButton8->isEnabled());
  EXPECT_EQ(main->scGPPanel5->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(TileGround(main->scGPPanel5), kDisabledTile);
  QTest::mouseClick(main->scGPPanel5, Qt::LeftButton);
  EXPECT_EQ(main->PageControl1->count(), 1);

  RegisterFormClass("TFInList", [] { return static_cast<QWidget*>(new QLabel("in")); });
  EXPECT_TRUE(main->scGPPanel5->isEnabled());
  EXPECT_TRUE(main->scGPCharGlyphButton8->isEnabled());
  EXPECT_EQ(main->scGPPanel5->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(TileGround(main->scGPPanel5), QColor(64, 158, 255));
  EXPECT_FALSE(main->scGPPanel7->isEnabled());
  EXPECT_FALSE(main->scGPCharGlyphButton2->isEnabled());
  QTest::mouseClick(main->scGPPanel5, Qt::LeftButton);
  ASSERT_EQ(main->PageControl1->count(), 2);
  EXPECT_EQ(main->PageControl1->tabText(1), "TFInList");
}

TEST_F(MainWindowFrame, LauncherAndAutostartEntryNameTheIconFile) {
  // Without the file beside the program no entry names it.
  ASSERT_TRUE(CreateShortcut());
  const std::string launcher = home.path() + "home/Desktop/" + kShortcutName.toStdString() + ".desktop";
  EXPECT_EQ(DesktopEntryValue(ReadFile(launcher), "Icon"), "");

  qvtest::WriteFile(exe.file(kProgramIconFileName),
                    ReadFile(std::string(QV_SOURCE_DIR) + "/resources/icons/QvServer.svg"));
  EXPECT_EQ(ProgramIconFile(), exe.file(kProgramIconFileName));
  ASSERT_TRUE(CreateShortcut());
  EXPECT_EQ(DesktopEntryValue(ReadFile(launcher), "Icon"), exe.file(kProgramIconFileName));
  EXPECT_EQ(DesktopExecProgram(DesktopEntryValue(ReadFile(launcher), "Exec")), ProgramFilePath());
  ASSERT_TRUE(ApplyAutoRun(true));
  const std::string entry = AutostartEntryPath(ApplicationTitle());
  EXPECT_EQ(DesktopEntryValue(ReadFile(entry), "Icon"), exe.file(kProgramIconFileName));
  EXPECT_TRUE(AutoRunNamesThisProgram());
  // The shipped file is the program's own icon.
  EXPECT_FALSE(QIcon(QString::fromStdString(exe.file(kProgramIconFileName))).pixmap(32, 32).isNull());
}

TEST_F(MainWindowFrame, TheLoginDialogOpensCentredOnTheWindow) {
  Show();
  main->setGeometry(20, 10, 760, 560);
  QCoreApplication::processEvents();
  main->ShowLoginDialog();
  ASSERT_TRUE(flogin);
  QCoreApplication::processEvents();
  EXPECT_EQ(flogin->frameGeometry().center(), main->frameGeometry().center());
  flogin->hide();
  delete flogin;
  flogin = nullptr;
}

}  // namespace
