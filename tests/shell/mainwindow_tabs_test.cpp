// The main window's tabs, navigation, tray and switches on a temporary program folder, with HOME and the
// XDG folders pointed at temporary ones. Classes of the desk that are not built yet are stood in for by
// plain widgets registered under their names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include "TestSupport.h"
#include "app/ProgramObjects.h"
#include "core/ProgramState.h"
#include "desk/HostableForms.h"
#include "desk/ListColumnsModel.h"
#include "desk/UStaffs.h"
#include "platform/DesktopEntry.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "shell/CalloutPopup.h"
#include "shell/Dialogs.h"
#include "shell/FormRegistry.h"
#include "shell/TabNames.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

using qvtest::ReadFile;
using qvtest::TempDir;

namespace {

// Expected colours of a tab panel: the one whose page is current is compared against kActive,
// every other open tab against kInactive, both through the panel's "Color" property and through
// screenshot pixels.
const QColor kActive(236, 117, 97);
const QColor kInactive(94, 94, 94);

int g_serial = 0;

// The lambda captures the name as its own QString, so the factory does not depend on the className
// pointer after registration; each call builds a new label showing the class name, named "StandIn"
// plus the name, stamped with the next serial.
void RegisterStandIn(const char* className) {
  RegisterFormClass(className, [name = QString::fromLatin1(className)] {
    auto* w = new QLabel(name);
    w->setObjectName("StandIn" + name);
    w->setProperty("serial", ++g_serial);
    return static_cast<QWidget*>(w);
  });
}

// Each test gets fresh temporary program and home folders, so settings files, the database,
// autostart entries and desktop shortcuts from one test never reach another.
class MainWindowTabs : public ::testing::Test {
 protected:
  void SetUp() override {
    // All variables are set before ProgramObjects is constructed at the end of SetUp;
    // connectseting.ini and the database are then looked up under exe's folder.
    setenv("QV_EXE_DIR", exe.path().c_str(), 1);
    // home.path() is joined directly with a bare name, so it ends in a separator; the autostart
    // and shortcut tests look for files under these same joined paths.
    setenv("HOME", (home.path() + "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home.path() + "etc-xdg").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    // The database goes to DB/QvInOut.db inside the temporary program folder.
    qvtest::CreateSchemaDatabase(exe.file("DB/QvInOut.db"));
    // Every message box is recorded instead of shown and answered with false; tests count and
    // inspect boxes. TearDown clears the handler because it captures this.
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r);
      return false;
    });
    // A desktop with a tray (the window without one: mainwindow_frame_test.cpp).
    TForm_main::SetSystemTrayProbeForTesting([] { return true; });
    RegisterHostableForms();
    RegisterStandIn("TFgoodsList");
    RegisterStandIn("TFSubList");
    // No ticks and no start-up showing in these tests: the event loop is never entered.
    objects =
        std::make_unique<ProgramObjects>(ProgramObjectsOptions{.runTimers = false, .loginDialog = false});
    // main belongs to objects and is invalid once TearDown resets it.
    main = objects->MainWindow();
  }
  // The window is destroyed first, while the test dialog handler and tray probe are still
  // installed, and only then are both cleared.
  void TearDown() override {
    objects.reset();
    SetDialogHandlerForTesting({});
    TForm_main::SetSystemTrayProbeForTesting({});
  }

  // Looks only at direct children of the tab strip, so a closed tab's panel that is no longer a
  // child of Panel1 under that name is not found, even before it is deleted.
  QWidget* Panel(const QString& className) const {
    return main->Panel1->findChild<QWidget*>(TabPanelName(className), Qt::FindDirectChildrenOnly);
  }
  // A page's hosted form is taken to be any direct widget child of the page found by name; with no
  // such page the result is nullptr.
  QWidget* Hosted(const QString& className) const {
    QWidget* page = main->PageControl1->findChild<QWidget*>(TabPageName(className));
    return page ? page->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
  }
  QColor ColorOf(QWidget* panel) const { return panel->property("Color").value<QColor>(); }
  // The dashboard page is "P1"; a hosted class's page is named "Page" plus the class name.
  QString CurrentPage() const { return main->PageControl1->currentWidget()->objectName(); }
  // The "absent" default tells a missing key apart from the stored "0" and "-1" values that the
  // switches write.
  std::string ConnectSetting(const char* key) const {
    return IniFile(exe.file("connectseting.ini")).ReadString("BasicData", key, "absent");
  }

  TempDir exe, home;
  std::unique_ptr<ProgramObjects> objects;
  TForm_main* main = nullptr;
  std::vector<DialogRequest> boxes;
};

}  // namespace

// Walks through opening, switching, closing and reopening tabs, checking that each form class gets
// at most one tab and that the highlight follows the current page.
TEST_F(MainWindowTabs, OneTabPerClassClosingOrderAndHighlight) {
  // At start only the dashboard page exists, so the tab strip and the page control's own tab bar
  // are hidden.
  EXPECT_TRUE(main->Panel1->isHidden());
  EXPECT_TRUE(main->PageControl1->tabBar()->isHidden());

  // "基础" opens its callout beside the button; an entry closes it and opens the tab.
  main->scGPCharGlyphButton9MouseDown();
  ASSERT_TRUE(main->Callout->isVisible());
  EXPECT_EQ(main->Callout->Content(), main->CaiWPnl);
  // The callout's top-left corner is placed one pixel right of CalloutRect's right edge, level
  // with its top, mapped to global coordinates.
  QRect r = CalloutRect(main->scGPCharGlyphButton9);
  EXPECT_EQ(main->Callout->pos(), main->scGPCharGlyphButton9->mapToGlobal(QPoint(r.right() + 1, r.top())));
  main->scGPButton2->click();
  EXPECT_FALSE(main->Callout->isVisible());

  main->scGPButton2->click();  // a second time only brings the tab to the front
  // Two pages after two clicks: the dashboard plus a single goods page, with no duplicate.
  ASSERT_EQ(main->PageControl1->count(), 2);
  EXPECT_EQ(main->PageControl1->tabText(1), "TFgoodsList");
  EXPECT_EQ(CurrentPage(), "PageTFgoodsList");
  QPointer<QWidget> goods = Hosted("TFgoodsList");
  ASSERT_TRUE(goods);
  const int firstSerial = goods->property("serial").toInt();
  QPointer<QWidget> goodsPanel = Panel("TFgoodsList");
  ASSERT_TRUE(goodsPanel);
  // The panel shows a caption, while the page control's tab text keeps the class name.
  EXPECT_EQ(static_cast<QLabel*>(goodsPanel.data())->text(), "商品管理");
  EXPECT_EQ(goodsPanel->width(), 100);
  auto* closeLabel = goodsPanel->findChild<QLabel*>("LTFgoodsList");
  ASSERT_TRUE(closeLabel);
  EXPECT_EQ(closeLabel->text(), "×");
  EXPECT_EQ(closeLabel->font().pointSize(), 15);
  EXPECT_EQ(ColorOf(goodsPanel), kActive);
  EXPECT_FALSE(main->Panel1->isHidden());

  main->scGPCharGlyphButton7->click();  // 仓库信息
  QPointer<QWidget> stores = Hosted("TFSubList");
  QPointer<QWidget> storesPanel = Panel("TFSubList");
  ASSERT_TRUE(stores && storesPanel);
  EXPECT_EQ(CurrentPage(), "PageTFSubList");
  EXPECT_EQ(ColorOf(storesPanel), kActive);
  EXPECT_EQ(ColorOf(goodsPanel), kInactive);

  // A single click on the panel body selects its page and moves the highlight.
  QTest::mouseClick(goodsPanel, Qt::LeftButton);  // select
  EXPECT_EQ(CurrentPage(), "PageTFgoodsList");
  EXPECT_EQ(ColorOf(goodsPanel), kActive);
  EXPECT_EQ(ColorOf(storesPanel), kInactive);

  // Closing the stores tab shows the last page, the goods tab, highlighted.
  QTest::mouseClick(storesPanel->findChild<QLabel*>("LTFSubList"), Qt::LeftButton);
  // The hosted form is already gone, while the panel is only detached from the strip; the panel's
  // QPointer clears later, once the deferred deletes run.
  EXPECT_FALSE(stores);
  EXPECT_FALSE(Panel("TFSubList"));
  EXPECT_TRUE(goods);
  EXPECT_EQ(CurrentPage(), "PageTFgoodsList");
  EXPECT_EQ(ColorOf(goodsPanel), kActive);
  EXPECT_FALSE(main->Panel1->isHidden());

  // Closing the goods tab too shows the dashboard and hides the strip.
  QTest::mouseDClick(goodsPanel, Qt::LeftButton);
  EXPECT_FALSE(goods);
  EXPECT_EQ(CurrentPage(), "P1");
  EXPECT_EQ(main->PageControl1->count(), 1);
  EXPECT_TRUE(main->Panel1->isHidden());
  // Runs pending deleteLater calls without entering the event loop, after which both panels are
  // deleted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(goodsPanel);
  EXPECT_FALSE(storesPanel);

  // Opening it again makes a fresh instance.
  main->scGPPanel13Click();
  ASSERT_TRUE(Hosted("TFgoodsList"));
  // A larger serial shows that the factory ran again instead of reviving the closed instance.
  EXPECT_GT(Hosted("TFgoodsList")->property("serial").toInt(), firstSerial);
  EXPECT_TRUE(boxes.empty());
}

TEST_F(MainWindowTabs, ClosingASettingsTabLeavesTheStartupInstance) {
  // FFormSet is the settings form created at start-up; the tab must host a separate instance.
  QPointer<TFFormSet> startup = FFormSet;
  main->scGPCharGlyphButton4->click();
  auto* tab = qobject_cast<TFFormSet*>(Hosted("TFFormSet"));
  ASSERT_TRUE(tab);
  EXPECT_NE(tab, startup.data());
  EXPECT_EQ(static_cast<QLabel*>(Panel("TFFormSet"))->text(), "基础设置");

  // The new values are saved through scGPButton32; the start-up form still shows the old ones,
  // while the next settings tab loads the saved ones.
  tab->Ehttpport->setText("30000");
  tab->CBcloud->setChecked(true);
  tab->scGPButton32->click();
  main->CloseTabByLabel(Panel("TFFormSet")->findChild<QWidget*>("LTFFormSet"));
  ASSERT_TRUE(startup);
  EXPECT_EQ(startup->Ehttpport->text(), "20221");  // in force until the next start
  EXPECT_FALSE(startup->CBcloud->isChecked());

  // A new settings tab loads what the earlier one saved.
  main->scGPCharGlyphButton4Click();
  auto* again = qobject_cast<TFFormSet*>(Hosted("TFFormSet"));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Ehttpport->text(), "30000");
  EXPECT_TRUE(again->CBcloud->isChecked());

  // The staff tab is a grid over the goods query.
  main->scGPCharGlyphButton1Click();
  auto* staffs = qobject_cast<TFStaffs*>(Hosted("TFStaffs"));
  ASSERT_TRUE(staffs);
  auto* staffGrid = qobject_cast<ListColumnsModel*>(staffs->GridView->model());
  ASSERT_TRUE(staffGrid);
  // The staff grid's model wraps the goods dataset of the data module.
  EXPECT_EQ(staffGrid->source(), DataMdl->DsGoods);
  EXPECT_TRUE(main->scGPCharGlyphButton1->isHidden());
}

TEST_F(MainWindowTabs, EntriesWithoutRightsShowTheMessage) {
  // Each of these three entries must raise exactly one message, the no-rights text, titled with
  // the application title; boxes is cleared per entry so the count is per click.
  for (QPushButton* b :
       {main->scGPCharGlyphButton6, main->scGPCharGlyphButton16, main->scGPCharGlyphButton17}) {
    boxes.clear();
    b->click();
    ASSERT_EQ(boxes.size(), 1u) << b->objectName().toStdString();
    EXPECT_EQ(boxes[0].text, "无操作权限");
    EXPECT_EQ(boxes[0].title, AppTitle());
  }
  main->scGPGlyphButton5->click();  // 追溯: nothing
  // Still one box, left from the last loop entry: this entry neither shows a message nor opens a
  // page.
  EXPECT_EQ(boxes.size(), 1u);
  EXPECT_EQ(main->PageControl1->count(), 1);
}

TEST_F(MainWindowTabs, EntriesOfFormsNotBuiltYetAreDisabled) {
  // Entry controls mapped to the form class they open; several classes are reached from both a
  // button and a panel, and each control's enabled state must match whether its class is
  // registered.
  const std::pair<QWidget*, const char*> entries[] = {{main->scGPCharGlyphButton2, "TFOutList"},
                                                      {main->scGPCharGlyphButton8, "TFInList"},
                                                      {main->scGPCharGlyphButton5, "TPrintList"},
                                                      {main->scGPCharGlyphButton4, "TFFormSet"},
                                                      {main->scGPCharGlyphButton7, "TFSubList"},
                                                      {main->scGPCharGlyphButton10, "TFCustomer"},
                                                      {main->scGPButton2, "TFgoodsList"},
                                                      {main->scGPCharGlyphButton11, "TFVendor"},
                                                      {main->scGPCharGlyphButton1, "TFStaffs"},
                                                      {main->scGPCharGlyphButton13, "TFVendorReport"},
                                                      {main->scGPCharGlyphButton14, "TFStore"},
                                                      {main->scGPCharGlyphButton15, "TFprofit"},
                                                      {main->scGPPanel5, "TFInList"},
                                                      {main->scGPPanel7, "TFOutList"},
                                                      {main->scGPPanel9, "TFVendor"},
                                                      {main->scGPPanel11, "TFCustomer"},
                                                      {main->scGPPanel13, "TFgoodsList"}};
  for (const auto& [control, cls] : entries)
    EXPECT_EQ(control->isEnabled(), IsFormClassRegistered(cls)) << control->objectName().toStdString();
  // This entry stays enabled regardless, since clicking it only shows the no-rights message.
  EXPECT_TRUE(main->scGPCharGlyphButton6->isEnabled());
  // Whatever is registered opens the class of the entry.
  if (!IsFormClassRegistered("TFprofit")) {
    // Calling the handler directly bypasses the disabled control; with no registered class it must
    // still open nothing.
    main->scGPCharGlyphButton15Click();
    EXPECT_EQ(main->PageControl1->count(), 1);
  }
}

TEST_F(MainWindowTabs, TrayAndWindowButtons) {
  EXPECT_EQ(main->actAction->text(), "打开主界面");
  main->show();
  // Executing the tray action while shown hides the window, sets FAppMinimized and changes the
  // action's text to "显示".
  main->actActionExecute();  // tray double-click while shown
  EXPECT_FALSE(main->isVisible());
  EXPECT_TRUE(main->FAppMinimized);
  EXPECT_EQ(main->actAction->text(), "显示");
  emit main->TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(main->isVisible());
  EXPECT_FALSE(main->FAppMinimized);
  EXPECT_EQ(main->actAction->text(), "隐藏");
  main->MinButton->click();
  EXPECT_FALSE(main->isVisible());
  EXPECT_EQ(main->actAction->text(), "显示");
  main->miVisible->trigger();
  EXPECT_TRUE(main->isVisible());

  // To double-click empty title-bar space, the top bar's layout is searched for a spacer wider
  // than 40 px and the centre of the last such spacer is used.
  main->MaxButton->click();
  EXPECT_TRUE(main->isMaximized());
  QPoint empty;
  for (int i = 0; i < main->GPPanelTop->layout()->count(); ++i)
    if (QLayoutItem* item = main->GPPanelTop->layout()->itemAt(i);
        item->spacerItem() && item->geometry().width() > 40)
      empty = item->geometry().center();
  ASSERT_FALSE(empty.isNull());
  QTest::mouseDClick(main->GPPanelTop, Qt::LeftButton, {}, empty);
  EXPECT_FALSE(main->isMaximized());
  // LblSycn forwards double-clicks to the maximize toggle; MainTileLab, by contrast, has its own
  // handler that leaves the state unchanged.
  QTest::mouseDClick(main->LblSycn, Qt::LeftButton);
  EXPECT_TRUE(main->isMaximized());
  QTest::mouseDClick(main->MainTileLab, Qt::LeftButton);  // the title label's, not the bar's
  EXPECT_TRUE(main->isMaximized());
  main->hide();
}

TEST_F(MainWindowTabs, AutostartAndSignatureSwitches) {
  main->CheckBox_runself->setChecked(false);
  // Unchecking with no autostart entry present removes nothing and shows no message, yet the
  // setting is written as "0".
  main->CheckBox_runselfMouseUp();  // no entry: nothing removed, no message
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ConnectSetting("CheckBox_runself"), "0");

  main->CheckBox_runself->setChecked(true);
  main->CheckBox_runselfMouseUp();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "本服务端程序设置为自启动成功！");
  EXPECT_EQ(ConnectSetting("CheckBox_runself"), "-1");
  // The entry is written under XDG_CONFIG_DIRS' autostart folder, named after the application
  // title, and its Exec line must name this program's file.
  const std::string entry = home.path() + "etc-xdg/autostart/" + ApplicationTitle() + ".desktop";
  EXPECT_EQ(DesktopExecProgram(DesktopEntryValue(ReadFile(entry), "Exec")), ProgramFilePath());
  main->CheckBox_runself->setChecked(false);
  // The checkbox state is read back from the entry on disk, overriding the unchecked box.
  main->ReadAutostartState();
  EXPECT_TRUE(main->CheckBox_runself->isChecked());

  main->CheckBox_runself->setChecked(false);
  main->CheckBox_runselfMouseUp();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, "取消自启动成功！");
  main->ReadAutostartState();
  EXPECT_FALSE(main->CheckBox_runself->isChecked());

  // Nowhere to write: the error is shown and the settings file is left alone.
  qvtest::WriteFile(home.file("file"), "x");
  setenv("XDG_CONFIG_DIRS", (home.path() + "file/a").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "file/b").c_str(), 1);
  main->CheckBox_runself->setChecked(true);
  // SetAutoRun reports the failure by returning false and showing one error box.
  EXPECT_FALSE(main->SetAutoRun(true));
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[2].kind, DialogKind::Error);
  // With the write failing, the stored setting stays "0" rather than turning into "-1".
  main->CheckBox_runselfMouseUp();
  EXPECT_EQ(ConnectSetting("CheckBox_runself"), "0");

  // Signature checking starts on; each toggle updates the NeedSignature global and stores "0" or
  // "-1".
  EXPECT_TRUE(main->CheckBox_NeedSignature->isChecked());
  EXPECT_TRUE(NeedSignature);
  main->CheckBox_NeedSignature->setChecked(false);
  main->CheckBox_NeedSignatureMouseUp();
  EXPECT_FALSE(NeedSignature);
  EXPECT_EQ(ConnectSetting("CheckBox_NeedSignature"), "0");
  main->CheckBox_NeedSignature->setChecked(true);
  main->CheckBox_NeedSignatureMouseUp();
  EXPECT_TRUE(NeedSignature);
  EXPECT_EQ(ConnectSetting("CheckBox_NeedSignature"), "-1");
}

TEST_F(MainWindowTabs, ShortcutOnTheDesktop) {
  // The shortcut is a .desktop file in the Desktop folder under HOME, whose Name and Exec lines
  // are checked.
  main->scGPCharGlyphButton12->click();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "快捷图标已发桌面");
  std::string text = ReadFile(home.path() + "home/Desktop/Qorvan扫码.desktop");
  EXPECT_EQ(DesktopEntryValue(text, "Name"), "Qorvan扫码");
  EXPECT_EQ(DesktopExecProgram(DesktopEntryValue(text, "Exec")), ProgramFilePath());
}

// Writes build-dir/mainwindow_tab.png: the window with the settings tab active beside a goods tab.
TEST_F(MainWindowTabs, Screenshot) {
  // A Simplified Chinese font must be installed, otherwise captions and therefore pixel checks are
  // meaningless.
  ASSERT_FALSE(QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty());
  main->resize(1200, 760);
  main->scGPButton2Click();
  main->scGPCharGlyphButton4Click();
  main->show();
  // Layout requests are flushed so widget geometry is settled before grabbing, since the event
  // loop is never run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QImage shot = main->grab().toImage();
  const QString file = QStringLiteral(QV_BINARY_DIR) + "/mainwindow_tab.png";
  ASSERT_TRUE(shot.save(file));

  // The grabbed image may be scaled by the device pixel ratio, so widget coordinates are mapped to
  // the window and multiplied by it.
  const qreal dpr = shot.devicePixelRatio();
  auto pixelAt = [&](QWidget* w, QPoint p) { return shot.pixelColor((w->mapTo(main, p) * dpr)); };
  QWidget* settings = Panel("TFFormSet");
  QWidget* goods = Panel("TFgoodsList");
  // The point (3, 3) lies inside the panel; settings was opened last, so it is highlighted and
  // goods is not.
  EXPECT_EQ(pixelAt(settings, QPoint(3, 3)), kActive);
  EXPECT_EQ(pixelAt(goods, QPoint(3, 3)), kInactive);
  EXPECT_EQ(CurrentPage(), "PageTFFormSet");
  main->hide();
}

TEST_F(MainWindowTabs, CaptionsAndTheGoodsColumnsFitTheDefaultWindow) {
  RegisterFormClass("TFgoodsList", [] { return NewHostable_TFgoodsList(); });
  // The window's own size, which a screen of at least that size gives it.
  main->resize(1200, 760);
  main->show();
  // Waiting for exposure makes the widgets take real sizes before their geometry is measured.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(main));
  main->scGPCharGlyphButton13Click();
  main->scGPButton2Click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_TRUE(main->grab().save(QStringLiteral(QV_BINARY_DIR) + "/mainwindow_goods.png"));

  // Every column of the goods grid is on screen, the last one included.
  auto* grid = Hosted("TFgoodsList")->findChild<QTableView*>("GridView");
  ASSERT_TRUE(grid);
  const int last = grid->model()->columnCount() - 1;
  EXPECT_EQ(grid->model()->headerData(last, Qt::Horizontal).toString(), "备注");
  // The last column's right edge must fall within the viewport, so no horizontal scrolling is
  // needed to reach it.
  EXPECT_LE(grid->horizontalHeader()->sectionViewportPosition(last) + grid->columnWidth(last),
            grid->viewport()->width());

  // A tab's caption keeps clear of its close label.
  for (const QString& cls : {QStringLiteral("TFVendorReport"), QStringLiteral("TFgoodsList")}) {
    SCOPED_TRACE(cls.toStdString());
    auto* panel = qobject_cast<QLabel*>(Panel(cls));
    ASSERT_TRUE(panel);
    auto* close = panel->findChild<QLabel*>(TabLabelName(cls));
    ASSERT_TRUE(close);
    // itemTextRect gives where the caption is painted in the panel; it must not start left of the
    // panel and must end at least 4 px before the close label.
    const QRect text = panel->style()->itemTextRect(QFontMetrics(panel->font()), panel->contentsRect(),
                                                    panel->alignment(), true, panel->text());
    EXPECT_GE(text.left(), 0);
    EXPECT_LE(text.right() + 4, close->geometry().left());
  }

  // The settings form's buttons show their whole captions.
  main->scGPCharGlyphButton4Click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_TRUE(main->grab().save(QStringLiteral(QV_BINARY_DIR) + "/mainwindow_settings.png"));
  for (QPushButton* b : Hosted("TFFormSet")->findChildren<QPushButton*>()) {
    if (!b->isVisible() || b->text().isEmpty()) continue;
    // A caption fits when its text advance plus the style's button margin on both sides is no
    // wider than the button; hidden and empty buttons are skipped.
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) +
                  2 * b->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b),
              b->width())
        << b->objectName().toStdString() << " " << b->text().toStdString();
  }
  main->hide();
}
