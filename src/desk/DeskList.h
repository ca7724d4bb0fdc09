// The desk list pattern: one list form over a shared list query of the data module, with the toolbar,
// search row and read-only grid of every master-data list and report. A form adds only its description
// (DeskListSpec) and, for editable lists, how its dialog opens.
//
// Selection: `id` is the ID of the row the grid shows selected, which only the operator picks (a click,
// GridViewCellClick, or the keyboard moving the selection). The row the grid makes current without
// selecting it, when it gets the focus back, is no pick. A reload clears it, since it can renumber the
// rows. Every handler runs through RunDeskAction, so a failing statement shows its error and the program
// runs on.
#pragma once

#include <QMenu>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "desk/ListColumnsModel.h"
#include "shell/Udb.h"
#include "ui_UDeskList.h"

// Runs one desk handler; an exception leaving it is shown in a box titled with the application title
// (error icon) and goes no further.
void RunDeskAction(const std::function<void()>& action);

// The toolbar buttons and menu items that act; the others are shown and do nothing.
enum DeskAction : unsigned {
  kActAdd = 1u << 0,
  kActEdit = 1u << 1,
  kActDelete = 1u << 2,
  kActRefresh = 1u << 3,
  kActExport = 1u << 4,
  kActDeleteAll = 1u << 5,
  kActSearch = 1u << 6,
  kActEditing = kActAdd | kActEdit | kActDelete | kActRefresh | kActExport | kActDeleteAll | kActSearch,
};

struct DeskListSpec {
  QString windowTitle;  // the tab's caption
  QString title;        // caption of the title button
  std::string table;    // for the delete statements and the row look-up of 修改
  dac::Query TDataMdl::*query = nullptr;
  QueryModel* TDataMdl::*source = nullptr;
  std::vector<ListColumn> columns;
  QString idField = QStringLiteral("ID");  // the row id, first column
  std::string refreshSql;                  // 刷新
  std::string searchAllSql;                // 查询 with a blank text
  std::string searchSql;                   // 查询: the trimmed text as "%" + text + "%" bound to :Pattern
  QString searchPrompt;
  QString exportName;  // proposed file name of 导出
  int rowHeight = 40;
  bool enterSearches = false;
  QString menu13, menu14;  // captions of the menu's third and fourth items
  unsigned actions = 0;
};

// Reloads a list: its refresh statement on its shared query; every view of the list follows.
void ReloadDeskList(const DeskListSpec& spec);

class TDeskListForm : public QWidget, public Ui::TDeskListForm {
  Q_OBJECT
 public:
  TDeskListForm(const DeskListSpec& spec, QWidget* parent = nullptr);

  const DeskListSpec& spec() const { return spec_; }
  ListColumnsModel* columnsModel() const { return columns_; }
  dac::Query& listQuery() const;

  QString id;  // the selection (see above)
  // The grid row shown selected, or -1.
  int PickedRow() const;

  QMenu* dxBarPopupMenu1;  // the grid's context menu
  QMenu* dxBarPopupMenu2;  // the drop-down button's menu

  // Handlers, by the names of the pattern.
  void dxBarLargeButton2Click();   // 新增
  void EditBtnClick();             // 修改
  void dxBarLargeButton3Click();   // 删除
  void dxBarLargeButton6Click();   // 刷新
  void dxBarLargeButton5Click();   // 导出
  void dxBarLargeButton10Click();  // 全部删除
  void dxBarLargeButton11Click();  // the drop-down button
  void SearchBtnClick();           // 查询
  void SearchEdtKeyDown(int key);
  void GridViewCellClick(const QModelIndex& index);

 protected:
  // Editable lists open their dialog: mode 0 without a row, mode 1 with the row of `id`.
  virtual bool DialogOpen() const { return false; }
  virtual void OpenDialog(int /*mode*/, const dac::Query* /*row*/) {}
  // Reports build their own search.
  virtual void Search();
  // The grid's context menu (dxBarPopupMenu1 unless a form gives another).
  void SetGridMenu(QMenu* menu) { gridMenu_ = menu; }
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void TakeRow(int row);
  void ExportListGrid(const QString& path);
  bool Acts(unsigned action) const { return (spec_.actions & action) != 0; }

  DeskListSpec spec_;
  ListColumnsModel* columns_ = nullptr;
  QMenu* gridMenu_ = nullptr;
};

// Opens an edit dialog of the pattern: made with the list as parent, recorded in its pointer (which the
// dialog's FormClose clears), shown modally, deleted once its modal loop ends.
template <class Dialog>
void RunEditDialog(Dialog*& pointer, QWidget* owner, int mode, const QString& title, const QString& id,
                   const dac::Query* row) {
  auto* dialog = new Dialog(owner);
  pointer = dialog;
  dialog->Asign = mode;
  dialog->LabTitle->setText(title);
  if (row) {
    dialog->Aid = id;
    dialog->Load(*row);
  }
  dialog->exec();
  if (pointer == dialog) pointer = nullptr;
  delete dialog;
}
