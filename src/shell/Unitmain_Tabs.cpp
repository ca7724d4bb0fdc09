// Tabs, navigation and the tray of the main window: every desk form opens in a tab of its own, one per
// class, switched and closed through the caption panels of the tab strip Panel1.
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QStyle>
#include <QTabBar>
#include <QVBoxLayout>
#include <algorithm>

#include "core/ProgramState.h"
#include "shell/AutoRun.h"
#include "shell/CalloutPopup.h"
#include "shell/Dialogs.h"
#include "shell/FormRegistry.h"
#include "shell/TabNames.h"
#include "shell/Unitmain.h"
#include "shell/WidgetEvents.h"

namespace {

// The file name is joined straight onto ExeDir, as the other settings paths in the program are.
// The two switches below store their state here, under the BasicData section.
std::string ConnectSettingsFile() {
  return ExeDir + "connectseting.ini";
}

// The colour is kept as the dynamic property "Color" as well as in the style sheet that draws it.
// The text is always white on either tab colour.
void SetPanelColor(QWidget* panel, unsigned windowsColor) {
  QColor c = ColorFromWindowsValue(windowsColor);
  panel->setProperty("Color", c);
  panel->setStyleSheet(QStringLiteral("background-color: %1; color: white;").arg(c.name()));
}

// Only direct children of the strip count. These are the caption panels that OpenFormInTab adds;
// each panel's close label is a grandchild, so it is not returned.
QList<QWidget*> CaptionPanels(QWidget* strip) {
  return strip->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// Time of the last close through a close label. The panels to its right move under the mouse, so a
// double-click on the label must not reach the next panel as a double-click that closes it too.
constexpr const char* kLabelCloseTime = "qvLabelCloseTime";

// Callers pass only mouse events, so the cast holds. The timestamp is in milliseconds, the same
// unit as QApplication::doubleClickInterval.
quint64 EventTime(QEvent* e) {
  return static_cast<QMouseEvent*>(e)->timestamp();
}

}  // namespace

// Wires the main window once: the tray and its action, the two callouts, every navigation control
// through one table, the hover-opened callout buttons, the frame buttons and the two switches.
// PageControl1's own tab bar is hidden because the caption panels of Panel1 take its place.
void TForm_main::SetupTabs() {
  connect(actAction, &QAction::triggered, this, &TForm_main::actActionExecute);
  // Only a double-click on the tray icon toggles the window. Every other activation reason is
  // ignored.
  connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::DoubleClick) actActionExecute();
  });

  // Each callout gets its own content panel and object name. SetOnShownChanged keeps the button
  // that opens a callout highlighted for as long as that callout is shown.
  Callout = new CalloutPopup(this);
  Callout->setObjectName("Callout");
  Callout->SetContent(CaiWPnl);
  Callout2 = new CalloutPopup(this);
  Callout2->setObjectName("Callout2");
  Callout2->SetContent(CaiWPnl2);
  Callout->SetOnShownChanged([this](bool open) { SetCalloutHighlight(scGPCharGlyphButton9, open); });
  Callout2->SetOnShownChanged([this](bool open) { SetCalloutHighlight(scGPCharGlyphButton3, open); });

  // One row per navigation control. It says what a click runs and which registered form class must
  // exist before the control is enabled.
  struct Entry {
    QWidget* control;
    void (TForm_main::*handler)();
    const char* className;  // nullptr: the entry needs no hosted class
  };
  const Entry entries[] = {
      {scGPCharGlyphButton2, &TForm_main::scGPCharGlyphButton2Click, "TFOutList"},
      {scGPCharGlyphButton8, &TForm_main::scGPCharGlyphButton8Click, "TFInList"},
      {scGPCharGlyphButton5, &TForm_main::scGPCharGlyphButton5Click, "TPrintList"},
      {scGPCharGlyphButton4, &TForm_main::scGPCharGlyphButton4Click, "TFFormSet"},
      {scGPCharGlyphButton7, &TForm_main::scGPCharGlyphButton7Click, "TFSubList"},
      {scGPCharGlyphButton10, &TForm_main::scGPCharGlyphButton10Click, "TFCustomer"},
      {scGPButton2, &TForm_main::scGPButton2Click, "TFgoodsList"},
      {scGPCharGlyphButton11, &TForm_main::scGPCharGlyphButton11Click, "TFVendor"},
      {scGPCharGlyphButton1, &TForm_main::scGPCharGlyphButton1Click, "TFStaffs"},
      {scGPCharGlyphButton6, &TForm_main::scGPCharGlyphButton6Click, nullptr},
      {scGPCharGlyphButton13, &TForm_main::scGPCharGlyphButton13Click, "TFVendorReport"},
      {scGPCharGlyphButton14, &TForm_main::scGPCharGlyphButton14Click, "TFStore"},
      {scGPCharGlyphButton15, &TForm_main::scGPCharGlyphButton15Click, "TFprofit"},
      {scGPCharGlyphButton16, &TForm_main::scGPCharGlyphButton16Click, nullptr},
      {scGPCharGlyphButton17, &TForm_main::scGPCharGlyphButton16Click, nullptr},
      {scGPPanel5, &TForm_main::scGPPanel5Click, "TFInList"},
      {scGPPanel7, &TForm_main::scGPPanel7Click, "TFOutList"},
      {scGPPanel9, &TForm_main::scGPPanel9Click, "TFVendor"},
      {scGPPanel11, &TForm_main::scGPPanel11Click, "TFCustomer"},
      {scGPPanel13, &TForm_main::scGPPanel13Click, "TFgoodsList"},
  };
  // Push buttons use their clicked signal. Any other control gets a click hook instead, and that
  // hook checks isEnabled again at the moment of the release before it runs the handler.
  for (const Entry& e : entries) {
    auto handler = e.handler;
    if (auto* button = qobject_cast<QPushButton*>(e.control))
      connect(button, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    else
      OnClick(e.control, [this, handler, w = e.control] {
        if (w->isEnabled()) (this->*handler)();
      });
    // A control that names a class is enabled only while that class is registered. Rows with
    // nullptr are never touched by the registry, and their handlers only show a message.
    if (e.className) FollowRegistration(e.control, QString::fromLatin1(e.className));
  }

  // Hovering a callout button opens its callout. Returning false lets the button go on with its
  // own enter handling.
  OnEvent(scGPCharGlyphButton9, QEvent::Enter, [this](QEvent*) {
    scGPCharGlyphButton9MouseEnter();
    return false;
  });
  OnEvent(scGPCharGlyphButton9, QEvent::MouseButtonPress, [this](QEvent*) {
    scGPCharGlyphButton9MouseDown();
    return true;  // the button only opens the callout; it is never pressed down
  });
  OnEvent(scGPCharGlyphButton3, QEvent::Enter, [this](QEvent*) {
    scGPCharGlyphButton3MouseEnter();
    return false;
  });
  // This is the same pair for the second callout button; its press is likewise swallowed so the
  // button never looks pressed.
  OnEvent(scGPCharGlyphButton3, QEvent::MouseButtonPress, [this](QEvent*) {
    scGPCharGlyphButton3MouseDown();
    return true;
  });

  connect(MinButton, &QPushButton::clicked, this, &TForm_main::MinButtonClick);
  connect(MaxButton, &QPushButton::clicked, this, &TForm_main::MaxButtonClick);
  connect(scGPCharGlyphButton12, &QPushButton::clicked, this, &TForm_main::scGPCharGlyphButton12Click);
  // A left double-click on the bare top bar toggles maximised, just as MaxButton does.
  OnEvent(GPPanelTop, QEvent::MouseButtonDblClick, [this](QEvent* e) {
    auto* me = static_cast<QMouseEvent*>(e);
    // Only the bar itself: a double-click on a label of the bar is the label's.
    if (me->button() != Qt::LeftButton || GPPanelTop->childAt(me->position().toPoint())) return false;
    GPPanelTopDblClick();
    return true;
  });
  OnDoubleClick(LblSycn, [this] { LblSycnDblClick(); });
  // Both handlers read isChecked(), so they must run only after the box's own release handling has
  // toggled it.
  AfterEvent(CheckBox_runself, QEvent::MouseButtonRelease, [this] { CheckBox_runselfMouseUp(); });
  AfterEvent(CheckBox_NeedSignature, QEvent::MouseButtonRelease, [this] { CheckBox_NeedSignatureMouseUp(); });

  // Icons are taken from the current style. The tray icon is replaced only when no icon has been
  // set on it already.
  scGPCharGlyphButton4->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  scGPCharGlyphButton4->setIconSize(QSize(28, 28));
  GlyBtn->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  if (TrayIcon1->icon().isNull()) TrayIcon1->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  // PageControl1 keeps its pages but shows no tabs. Its tab texts hold class names and serve only
  // as the lookup key in OpenFormInTab.
  PageControl1->tabBar()->hide();
}

// Keeps control enabled exactly while className is registered. Only new registrations are
// followed, so once enabled the control stays enabled. Non-push-button tiles get a pointing-hand
// cursor while enabled; buttons always show the arrow.
void TForm_main::FollowRegistration(QWidget* control, const QString& className) {
  const bool tile = !qobject_cast<QPushButton*>(control);
  auto apply = [control, tile](bool registered) {
    control->setEnabled(registered);
    control->setCursor(registered && tile ? Qt::PointingHandCursor : Qt::ArrowCursor);
  };
  apply(IsFormClassRegistered(className));
  // The connection's context object is control, so the connection ends when the control is
  // destroyed.
  connect(FormRegistrySignals(), &FormRegistryEvents::registered, control,
          [apply, className](const QString& name) {
            // Registrations of other classes are ignored. Registering the same class again just
            // enables the control again.
            if (name == className) apply(true);
          });
}

// Called with open true when the callout shows and false when it hides, so the opening button's
// look follows its callout.
void TForm_main::SetCalloutHighlight(QWidget* button, bool open) {
  button->setProperty("calloutOpen", open);
  // Style sheets read dynamic properties only when the widget is polished again.
  button->style()->unpolish(button);
  button->style()->polish(button);
  button->update();
}

// The tab text is the class name, so opening a class that already has a tab only switches to it
// and lights its panel. Otherwise the form is created and placed in a margin-free page named
// TabPageName(className). A caption panel with a close label is then added to Panel1.
void TForm_main::OpenFormInTab(const QString& className, const QString& caption) {
  for (int i = 0; i < PageControl1->count(); ++i) {
    if (PageControl1->tabText(i) == className) {
      PageControl1->setCurrentIndex(i);
      HighlightTabPanel(TabPanelName(className));
      return;
    }
  }
  QWidget* form = CreateRegisteredForm(className);
  if (!form) return;  // every entry that can reach here names a registered class

  auto* page = new QWidget(PageControl1);
  page->setObjectName(TabPageName(className));
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  form->setParent(page);
  pageLayout->addWidget(form);
  // addTab returns the new index, which becomes current at once. The form is shown only once it
  // sits inside its page.
  PageControl1->setCurrentIndex(PageControl1->addTab(page, className));
  form->show();

  // The panel's object name, TabPanelName(className), is what ties it to its page. Select and
  // close both derive the page name from it through PageNameOfPanel.
  auto* panel = new QLabel(caption, Panel1);
  panel->setObjectName(TabPanelName(className));
  panel->setAlignment(Qt::AlignCenter);
  panel->setContentsMargins(0, 0, 0, 0);
  auto* close = new QLabel(QStringLiteral("×"), panel);
  close->setObjectName(TabLabelName(className));
  QFont closeFont = close->font();
  closeFont.setPointSize(15);
  close->setFont(closeFont);
  close->setCursor(Qt::PointingHandCursor);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 4, 0);
  panelLayout->addStretch();
  panelLayout->addWidget(close);
  // The caption is centred: a long one would run under the close label unless the panel grows.
  panel->ensurePolished();
  close->ensurePolished();
  // This is the space for the close label plus 4 px of right margin and 4 px of gap, reserved on
  // both sides so the centred caption stays clear. Example: a 12 px label gives 20; a 70 px
  // caption then gives max(100, 70 + 40) = 110 px, while short captions keep 100 px.
  const int closeSpace = close->sizeHint().width() + 4 + 4;
  panel->setFixedWidth(std::max(100, panel->fontMetrics().horizontalAdvance(caption) + 2 * closeSpace));
  // The static cast relies on Panel1 having a box layout. Inserting at count() - 1 places panels
  // in the order they were opened.
  auto* stripLayout = static_cast<QBoxLayout*>(Panel1->layout());
  stripLayout->insertWidget(stripLayout->count() - 1, panel);  // before the closing spacer
  panel->show();

  OnClick(panel, [this, panel] { SelectTabByPanel(panel); });
  // A left double-click on a panel closes its tab. Example: a close label released at t=1000 ms
  // and this event at t=1200 ms, with a 400 ms interval, give 200 < 400. In that case this is the
  // second click of a double-click on the label, so the panel is only selected.
  OnEvent(panel, QEvent::MouseButtonDblClick, [this, panel](QEvent* e) {
    if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return false;
    QVariant closed = Panel1->property(kLabelCloseTime);
    if (closed.isValid() &&
        EventTime(e) - closed.toULongLong() < quint64(QApplication::doubleClickInterval()))
      SelectTabByPanel(panel);  // the second click of a double-click on a close label
    else
      CloseTabByPanel(panel);
    return true;
  });
  // Accepting the press makes the label, not the panel beneath it, receive the release. Returning
  // true keeps the panel's click hook from seeing the press.
  OnEvent(close, QEvent::MouseButtonPress, [](QEvent* e) {
    if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return false;
    e->accept();
    return true;
  });
  // The tab closes only when the release is still inside the label. The time is stored before the
  // close, so the panel that slides under the mouse can tell the follow-up click apart.
  OnEvent(close, QEvent::MouseButtonRelease, [this, close](QEvent* e) {
    auto* me = static_cast<QMouseEvent*>(e);
    if (me->button() != Qt::LeftButton) return false;
    if (close->rect().contains(me->position().toPoint())) {
      Panel1->setProperty(kLabelCloseTime, QVariant::fromValue<qulonglong>(me->timestamp()));
      CloseTabByLabel(close);
    }
    return true;
  });

  // The new panel becomes the highlighted one, and the strip is shown again in case the last close
  // hid it.
  HighlightTabPanel(panel->objectName());
  Panel1->setVisible(true);
}

// Names are compared case-insensitively. Every panel that does not match gets kInactiveTabColor,
// so a name that matches no panel leaves all panels inactive.
void TForm_main::HighlightTabPanel(const QString& panelName) {
  for (QWidget* w : CaptionPanels(Panel1))
    SetPanelColor(w, w->objectName().compare(panelName, Qt::CaseInsensitive) == 0 ? kActiveTabColor
                                                                                  : kInactiveTabColor);
}

// The page is found by exact name, derived from the panel's name. When no page matches, only the
// highlight moves.
void TForm_main::SelectTabByPanel(QWidget* panel) {
  if (!panel || panel->parentWidget() != Panel1) return;  // a closed tab's panel, not yet destroyed
  const QString pageName = PageNameOfPanel(panel->objectName());
  for (int i = 0; i < PageControl1->count(); ++i)
    if (PageControl1->widget(i)->objectName() == pageName) PageControl1->setCurrentIndex(i);
  HighlightTabPanel(panel->objectName());
}

// Deletes the tab's page and the forms in it, then takes the caption panel out of the strip. The
// last remaining tab becomes current and its panel is highlighted; the strip hides once no caption
// panel is left.
void TForm_main::CloseTabByPanel(QWidget* panel) {
  if (!panel || panel->parentWidget() != Panel1) return;
  const QString pageName = PageNameOfPanel(panel->objectName());
  for (int i = 0; i < PageControl1->count(); ++i) {
    QWidget* page = PageControl1->widget(i);
    // The first page with that name is removed, and break ends the loop because removeTab shifts
    // the indices that follow.
    if (page->objectName().compare(pageName, Qt::CaseInsensitive) != 0) continue;
    // Only this tab's own instance; the start-up instances are never hosted in a tab.
    for (QWidget* form : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete form;
    PageControl1->removeTab(i);
    delete page;
    break;
  }
  // The click that closed the tab is still being handled on the panel or its label: leave the strip now,
  // destroy later.
  panel->hide();
  Panel1->layout()->removeWidget(panel);
  panel->setParent(nullptr);
  panel->deleteLater();

  // After a close the last tab becomes current, whichever tab was closed.
  PageControl1->setCurrentIndex(PageControl1->count() - 1);
  HighlightTabPanel(PanelNameOfPage(PageControl1->currentWidget()->objectName()));
  Panel1->setVisible(!CaptionPanels(Panel1).isEmpty());
}

// The close label is a direct child of its caption panel, so its parent is the panel to close. A
// null label closes nothing.
void TForm_main::CloseTabByLabel(QWidget* label) {
  CloseTabByPanel(label ? label->parentWidget() : nullptr);
}

// --- navigation

void TForm_main::scGPCharGlyphButton2Click() {
  // Each handler closes the callout its control sits in before opening the form. The class name
  // here must match that control's row in SetupTabs, since the control is enabled only while this
  // class is registered.
  Callout->Close();
  OpenFormInTab("TFOutList", QStringLiteral("出库管理"));
}

void TForm_main::scGPCharGlyphButton8Click() {
  Callout->Close();
  OpenFormInTab("TFInList", QStringLiteral("入库管理"));
}

void TForm_main::scGPCharGlyphButton5Click() {
  OpenFormInTab("TPrintList", QStringLiteral("标签打印"));
}

void TForm_main::scGPCharGlyphButton4Click() {
  OpenFormInTab("TFFormSet", QStringLiteral("基础设置"));
}

void TForm_main::scGPCharGlyphButton7Click() {
  Callout->Close();
  OpenFormInTab("TFSubList", QStringLiteral("仓库信息"));
}

void TForm_main::scGPCharGlyphButton10Click() {
  Callout->Close();
  OpenFormInTab("TFCustomer", QStringLiteral("客户信息"));
}

void TForm_main::scGPButton2Click() {
  Callout->Close();
  OpenFormInTab("TFgoodsList", QStringLiteral("商品管理"));
}

void TForm_main::scGPCharGlyphButton11Click() {
  Callout->Close();
  OpenFormInTab("TFVendor", QStringLiteral("供应商"));
}

void TForm_main::scGPCharGlyphButton1Click() {
  Callout->Close();
  OpenFormInTab("TFStaffs", QStringLiteral("员工管理"));
}

// The rows without a class name lead here or to scGPCharGlyphButton16Click, and they only show a
// message.
void TForm_main::scGPCharGlyphButton6Click() {
  ShowMessage(QStringLiteral("无操作权限"), this);
}

// The report entries belong to the second callout, so that is the one closed here.
void TForm_main::scGPCharGlyphButton13Click() {
  Callout2->Close();
  OpenFormInTab("TFVendorReport", QStringLiteral("供应商报表"));
}

void TForm_main::scGPCharGlyphButton14Click() {
  Callout2->Close();
  OpenFormInTab("TFStore", QStringLiteral("商品库存"));
}

void TForm_main::scGPCharGlyphButton15Click() {
  Callout2->Close();
  OpenFormInTab("TFprofit", QStringLiteral("利润报表"));
}

void TForm_main::scGPCharGlyphButton16Click() {
  ShowMessage(QStringLiteral("无操作权限"), this);
}

void TForm_main::scGPPanel5Click() {
  Callout->Close();
  OpenFormInTab("TFInList", QStringLiteral("入库管理"));
}

void TForm_main::scGPPanel7Click() {
  Callout->Close();
  OpenFormInTab("TFOutList", QStringLiteral("出库管理"));
}

void TForm_main::scGPPanel9Click() {
  Callout->Close();
  OpenFormInTab("TFVendor", QStringLiteral("供应商"));
}

void TForm_main::scGPPanel11Click() {
  Callout->Close();
  OpenFormInTab("TFCustomer", QStringLiteral("客户信息"));
}

void TForm_main::scGPPanel13Click() {
  Callout->Close();
  OpenFormInTab("TFgoodsList", QStringLiteral("商品管理"));
}

// Only one callout is shown at a time: hovering this button closes the other callout first. The
// content is set again before each popup.
void TForm_main::scGPCharGlyphButton9MouseEnter() {
  Callout2->Close();
  Callout->SetContent(CaiWPnl);
  Callout->Popup(scGPCharGlyphButton9, CalloutRect(scGPCharGlyphButton9));
}

void TForm_main::scGPCharGlyphButton9MouseDown() {
  scGPCharGlyphButton9MouseEnter();
}

// This mirrors the first button. It also installs both shown-changed callbacks again, with the
// same handlers that SetupTabs installs.
void TForm_main::scGPCharGlyphButton3MouseEnter() {
  Callout->Close();
  Callout2->SetContent(CaiWPnl2);
  Callout->SetOnShownChanged([this](bool open) { SetCalloutHighlight(scGPCharGlyphButton9, open); });
  Callout2->SetOnShownChanged([this](bool open) { SetCalloutHighlight(scGPCharGlyphButton3, open); });
  Callout2->Popup(scGPCharGlyphButton3, CalloutRect(scGPCharGlyphButton3));
}

void TForm_main::scGPCharGlyphButton3MouseDown() {
  scGPCharGlyphButton3MouseEnter();
}

// --- tray and window buttons

// Without a tray a hidden window could be neither reached nor ended: it is minimised instead.
void TForm_main::ApplicationEvents1Minimize() {
  // FAppMinimized drives actActionExecute, and the action's text changes to "显示" so that the next
  // trigger restores the window.
  FAppMinimized = true;
  actAction->setText(QStringLiteral("显示"));
  if (SystemTrayAvailable())
    hide();
  else
    showMinimized();
}

void TForm_main::ApplicationEvents1Restore() {
  FAppMinimized = false;
  actAction->setText(QStringLiteral("隐藏"));
  // Only the minimised bit is cleared, so a maximised window comes back maximised. Show, raise and
  // activate cover both the hidden-to-tray and the minimised case.
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

// The same toggle serves the action and a tray double-click. It goes by FAppMinimized, not by the
// window's own state.
void TForm_main::actActionExecute() {
  if (!FAppMinimized)
    ApplicationEvents1Minimize();
  else
    ApplicationEvents1Restore();
}

// Minimising the application hides the window to the tray (or minimises it, without a tray).
void TForm_main::MinButtonClick() {
  ApplicationEvents1Minimize();
}

// Toggles between maximised and normal. Double-clicks on the top bar and on LblSycn lead here too.
void TForm_main::MaxButtonClick() {
  if (isMaximized())
    showNormal();
  else
    showMaximized();
}

void TForm_main::GPPanelTopDblClick() {
  MaxButtonClick();
}

void TForm_main::LblSycnDblClick() {
  MaxButtonClick();
}

// --- shortcut and switches

void TForm_main::scGPCharGlyphButton12Click() {
  CreateShortcut(this);
}

// Returns ApplyAutoRun's result. False makes CheckBox_runselfMouseUp leave the settings file
// untouched.
bool TForm_main::SetAutoRun(bool enable) {
  return ApplyAutoRun(enable, this);
}

// The box is set from AutoRunNamesThisProgram(), not from the value stored in connectseting.ini.
void TForm_main::ReadAutostartState() {
  CheckBox_runself->setChecked(AutoRunNamesThisProgram());
}

// The settings file is written only after the autorun change has succeeded. A ticked box is stored
// as "-1" and an unticked one as "0".
void TForm_main::CheckBox_runselfMouseUp() {
  const bool ticked = CheckBox_runself->isChecked();
  if (!SetAutoRun(ticked)) return;
  WriteIniValue(ConnectSettingsFile(), "BasicData", "CheckBox_runself", ticked ? "-1" : "0", this);
}

void TForm_main::CheckBox_NeedSignatureMouseUp() {
  const bool ticked = CheckBox_NeedSignature->isChecked();
  WriteIniValue(ConnectSettingsFile(), "BasicData", "CheckBox_NeedSignature", ticked ? "-1" : "0", this);
  // The switch follows its box even when the file could not be written.
  NeedSignature = ticked;
}
