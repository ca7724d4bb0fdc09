// The bill lists (stock-in, stock-out, label printing): the desk list over UniIn or UniOut with a date
// range in the search, a search state QSign that the reloads after a save or a delete honour, and the
// grid's bill-line menu. Every typed value reaches SQL bound.
#pragma once

#include <QFileDialog>
#include <QMenu>
#include <QPlainTextEdit>

#include "desk/DeskBillDialog.h"
#include "desk/DeskList.h"

struct BillListTexts {
  QString windowTitle, title, exportName, addTitle, editTitle;
  QString editPrompt;  // the 修改 message without a selection
  bool trimIdForEdit;  // stock-in tests the trimmed id, stock-out the id as it is
  bool showResetsQSign;
};

class TBillListForm : public TDeskListForm {
  Q_OBJECT
 public:
  TBillListForm(const BillTable& table, const BillListTexts& texts, QWidget* parent = nullptr);

  QString ABillNo;  // bill number of the picked line (the selection of the desk list), empty without one
  int QSign = 0;    // 1 while the grid shows a search result

  QMenu* pmtxtxls;
  QAction *N4, *XT1, *N1, *N2, *N3;
  QPlainTextEdit* Memo1;
  QFileDialog* dlgSave;
  QFileDialog* dlgOpen1;

  const BillTable& table() const { return table_; }

  // Handlers by the lists' names.
  void dxBarLargeButton2Click();   // 新增
  void EditBtnClick();             // 修改
  void dxBarLargeButton3Click();   // 删除
  void dxBarLargeButton6Click();   // 刷新
  void dxBarLargeButton10Click();  // 全部删除
  void SearchEdtKeyDown(int key);
  void N4Click();   // 复制序列号
  void XT1Click();  // 导出文本全部
  void N1Click();   // 导出文本设定格式
  void N2Click();   // 删除本行
  void N3Click();   // 删除本单
  void FormShow();

  // After a dialog's save: the search when QSign is 1, else the refresh.
  void ReloadAfterSave();

 protected:
  void Search() override;  // 查询: within the date range
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  virtual bool DialogIsOpen() const = 0;
  virtual void RunDialog(int mode, const QString& title, const dac::Query* row) = 0;

 private:
  void RunSearch(bool withDates);
  void Rewire();

  const BillTable& table_;
  BillListTexts texts_;
  bool shown_ = false;
};

// The lists' statements, by table.
std::string BillRefreshSql(const BillTable& table);
