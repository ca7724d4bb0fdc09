// The settings form: carrier of the program's settings at run time. It loads QvSys.ini when created and
// writes it back key by key (check boxes at once, the rest on "确定"). The start-up instance FFormSet is
// never shown; the other parts read its controls. A settings tab is a further instance.
#pragma once

#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "core/ServiceSettings.h"
#include "shell/ExpPdData.h"
#include "ui_UFormset.h"

class TFFormSet : public QWidget, public Ui::TFFormSet {
  Q_OBJECT
 public:
  explicit TFFormSet(QWidget* parent = nullptr);

  // One-shot start of the stock-take export (interval 1 ms, disabled until armed).
  QTimer* TimerExpData;

  QStringList ABillNo;  // bills waiting for their stock-take export, in upload order
  QString ImPortStr;    // SQL/SQLstr as loaded

  // Path of QvSys.ini.
  static QString SettingsPath();

  void FormCreate();
  // The ports and pool size as the edits hold them now.
  ServiceStartSettings ServiceStart() const;
  void scGPButton32Click();  // "确定"
  void CBcloudMouseUp();
  void CheckBox_runselfMouseUp();
  void scGPButton1Click();  // "..."
  void scGPButton2Click();  // "同步初始化"
  void scGPButton3Click();  // "编辑软件连接"
  void BtFinitializeClick();
  void cbDelimiterChange();

  // The folder browser; tests put one in place that answers at once. Returns "" when cancelled.
  using FolderBrowser = std::function<QString(QWidget* parent, const QString& caption)>;
  static void SetFolderBrowserForTesting(FolderBrowser browser);  // empty: the system's dialog
  // What 数据初始化 shows (the desk's data initialisation, modally); set by the composition root.
  static void SetDataInitialisation(std::function<void()> show);

  // --- text-export layout and stock-take export (UFormset_Export.cpp)
  void cbinfoMouseUp();
  void cbbarcodeMouseUp();
  void cbplunameMouseUp();
  void cborderMouseUp();
  void cbcountsMouseUp();
  void cbremarkMouseUp();
  void cbotherMouseUp();
  void TimerExpDataTimer();
  // A failure is shown in the main window's status text and written to the day log.
  void ExpPdData(const QString& BillNo);
  void SaveExpWidths();  // after "确定": the width edits into exp.len
  // The line layout of the text exports as the controls hold it now.
  ExportLayout TextExportLayout(ExportKind kind) const;
  void SetupExport();  // wiring, once from the constructor
};

extern TFFormSet* FFormSet;

// Opens a desk form from the settings form's buttons, owned by the given widget.
using SettingsFormOpener = std::function<void(QWidget* owner)>;
void SetLinkErpSetOpener(SettingsFormOpener opener);
