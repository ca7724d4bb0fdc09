/*
 * Implements the desk list form. The constructor builds the toolbar menus, the grid's column model
 * and every handler connection. Each handler acts on the shared list query that the DeskListSpec
 * names through DataMdl. Handlers first check that the spec enables their action. Delete and
 * delete-all then go on to the refresh, which closes the query, sets the refresh statement and
 * opens it again. The selection id follows the grid's selected row and is cleared on every model
 * reset, and Search binds the trimmed search text as a pattern.
 */
#include "desk/DeskList.h"

#include <QKeyEvent>

#include "core/CommonRoutines.h"
#include "desk/ExportGridToXls.h"
#include "desk/SaveDialog.h"
#include "shell/Dialogs.h"

void RunDeskAction(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& e) {
    ShowMessageTitled(AppTitle(), QString::fromUtf8(e.what()), DialogKind::Error);
  } catch (...) {
    ShowMessageTitled(AppTitle(), QStringLiteral("未知错误"), DialogKind::Error);
  }
}

void ReloadDeskList(const DeskListSpec& spec) {
  // spec.query is a pointer to a member of the data module, so this reaches the one shared query
  // that every view of the list reads.
  dac::Query& q = DataMdl->*spec.query;
  // Closed before the statement changes, then opened to run the new one.
  q.Close();
  q.SetSQL(spec.refreshSql);
  q.Open();
}

TDeskListForm::TDeskListForm(const DeskListSpec& spec, QWidget* parent) : QWidget(parent), spec_(spec) {
  setupUi(this);
  setWindowFlag(Qt::FramelessWindowHint);
  setWindowTitle(spec_.windowTitle);
  scGPCharGlyphButton10->setText(spec_.title);
  SearchEdt->setPlaceholderText(spec_.searchPrompt);
  dxBarLargeButton13->setText(spec_.menu13);
  dxBarLargeButton14->setText(spec_.menu14);
  // The date range belongs to forms that search by date; the plain list hides it.
  for (QWidget* w : {static_cast<QWidget*>(LabBegDate), static_cast<QWidget*>(begdate),
                     static_cast<QWidget*>(LabEndDate), static_cast<QWidget*>(enddate)})
    w->hide();

  dxBarPopupMenu2 = new QMenu(this);
  dxBarPopupMenu2->setObjectName("dxBarPopupMenu2");
  dxBarPopupMenu2->addActions(
      {dxBarLargeButton10, dxBarLargeButton12, dxBarLargeButton13, dxBarLargeButton14});
  dxBarLargeButton11->setMenu(dxBarPopupMenu2);
  dxBarPopupMenu1 = new QMenu(this);
  dxBarPopupMenu1->setObjectName("dxBarPopupMenu1");
  dxBarPopupMenu1->addAction(dxBarLargeButton10);
  // The popup below reads gridMenu_ each time it opens, so a menu set later through SetGridMenu
  // takes its place.
  gridMenu_ = dxBarPopupMenu1;
  connect(GridView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { gridMenu_->popup(GridView->viewport()->mapToGlobal(pos)); });

  GridView->SetRowHeight(spec_.rowHeight);
  // Without a data module no model is made and columns_ stays null, which TakeRow checks before
  // reading a row.
  if (DataMdl) {
    columns_ = new ListColumnsModel(DataMdl->*spec_.source, spec_.columns, this);
    GridView->setModel(columns_);
    // A reload can renumber the rows: the selection goes with it.
    connect(columns_, &QAbstractItemModel::modelReset, this, [this] { id.clear(); });
    // Not the current row: the grid makes one current, unselected, whenever it gets the focus.
    connect(GridView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { TakeRow(PickedRow()); });
  }

  // Each toolbar button runs its handler inside RunDeskAction, so an exception shows a box instead
  // of leaving the slot.
  auto wire = [this](QToolButton* b, void (TDeskListForm::*h)()) {
    connect(b, &QToolButton::clicked, this, [this, h] { RunDeskAction([this, h] { (this->*h)(); }); });
  };
  wire(dxBarLargeButton2, &TDeskListForm::dxBarLargeButton2Click);
  wire(EditBtn, &TDeskListForm::EditBtnClick);
  wire(dxBarLargeButton3, &TDeskListForm::dxBarLargeButton3Click);
  wire(dxBarLargeButton6, &TDeskListForm::dxBarLargeButton6Click);
  wire(dxBarLargeButton5, &TDeskListForm::dxBarLargeButton5Click);
  wire(dxBarLargeButton11, &TDeskListForm::dxBarLargeButton11Click);
  connect(dxBarLargeButton10, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton10Click(); }); });
  connect(SearchBtn, &QPushButton::clicked, this, [this] { RunDeskAction([this] { SearchBtnClick(); }); });
  connect(GridView, &QAbstractItemView::clicked, this, &TDeskListForm::GridViewCellClick);
  SearchEdt->installEventFilter(this);
}

dac::Query& TDeskListForm::listQuery() const {
  return DataMdl->*spec_.query;
}

bool TDeskListForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == SearchEdt && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // 13 is the Enter code that SearchEdtKeyDown tests; returning true consumes the key so the
      // edit never sees it.
      RunDeskAction([this] { SearchEdtKeyDown(13); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

int TDeskListForm::PickedRow() const {
  const QItemSelectionModel* selection = GridView->selectionModel();
  if (!selection || selection->selection().isEmpty()) return -1;
  // The grid allows one selected row, so the top of the first range is that row.
  return selection->selection().first().top();
}

void TDeskListForm::TakeRow(int row) {
  if (spec_.idField.isEmpty() || !columns_) return;
  // With no id field or no model the id is left as it is; row -1 clears it.
  id = row >= 0 ? columns_->text(row, spec_.idField) : QString();
}

void TDeskListForm::GridViewCellClick(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The clicked row is the one the grid shows selected.
  if (GridView->selectionModel() && PickedRow() != index.row())
    GridView->selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // TakeRow runs here as well, because clicking a row that is already selected raises no
  // selectionChanged.
  TakeRow(index.row());
}

void TDeskListForm::dxBarLargeButton2Click() {
  if (!Acts(kActAdd) || DialogOpen()) return;
  OpenDialog(0, nullptr);
}

void TDeskListForm::EditBtnClick() {
  if (!Acts(kActEdit) || id.isEmpty() || DialogOpen()) return;
  // The row is looked up by id in the spec's table; with no such row the dialog does not open.
  const dac::Query* row = DataMdl->RowById(spec_.table, id.toStdString());
  if (!row) return;
  OpenDialog(1, row);
}

void TDeskListForm::dxBarLargeButton3Click() {
  if (!Acts(kActDelete)) return;
  // The id is taken before the question box opens; with an empty id the question is still asked
  // but nothing is deleted.
  const QString chosen = id;
  if (AskYesNo(QStringLiteral("删除确认"), QStringLiteral("确定删除吗？"), DialogKind::Information,
               nullptr) &&
      !chosen.isEmpty()) {
    DataMdl->DeleteRenumbered(spec_.table, chosen.toStdString());
  }
  // The refresh runs whatever the answer, and reloads only when the spec also enables 刷新.
  dxBarLargeButton6Click();
}

void TDeskListForm::dxBarLargeButton6Click() {
  if (!Acts(kActRefresh)) return;
  ReloadDeskList(spec_);
}

void TDeskListForm::dxBarLargeButton5Click() {
  if (!Acts(kActExport)) return;
  const QString path =
      AskSaveFileName(this, QStringLiteral("*.xls"), QStringLiteral("xls"), spec_.exportName);
  // An empty path means the save box was cancelled.
  if (path.isEmpty()) return;
  ExportListGrid(path);
}

// The export reads cells under kGridValueRole, so the build fails if that role and the model's
// value role differ.
static_assert(ListColumnsModel::ValueRole == kGridValueRole, "the export reads the list's stored values");

void TDeskListForm::ExportListGrid(const QString& path) {
  ExportGridToXls(GridView, path);
}

void TDeskListForm::dxBarLargeButton10Click() {
  if (!Acts(kActDeleteAll)) return;
  if (AskYesNo(AppTitle(), QStringLiteral("确定要清除数据吗？"), DialogKind::Information, this)) {
    DataMdl->DeleteAll(spec_.table);
  }
  // As with 删除, the reload follows whether or not the data was cleared.
  dxBarLargeButton6Click();
}

void TDeskListForm::dxBarLargeButton11Click() {
  dxBarLargeButton11->showMenu();
}

void TDeskListForm::SearchBtnClick() {
  if (!Acts(kActSearch)) return;
  Search();
}

void TDeskListForm::SearchEdtKeyDown(int key) {
  // Enter searches only where the spec sets enterSearches.
  if (key == 13 && spec_.enterSearches) SearchBtnClick();
}

void TDeskListForm::Search() {
  const std::string text = TrimText(SearchEdt->text().toStdString());
  dac::Query& q = listQuery();
  q.Close();
  if (text.empty()) {
    q.SetSQL(spec_.searchAllSql);
  } else {
    q.SetSQL(spec_.searchSql);
    // "  ab " is trimmed to "ab" and bound as "%ab%" to :Pattern; a blank text runs the search-all
    // statement with no parameter.
    q.SetParam("Pattern", "%" + text + "%");
  }
  q.Open();
}
