/*
 * The stock-in and stock-out list forms, built on TDeskListForm from a BillTable and its
 * BillListTexts. Spec and Columns describe the grid, the refresh query and the toolbar. The
 * constructor adds the date range, the context menu and helper widgets, and Rewire then replaces
 * the base handlers with the lists' own. Two pieces of state come from the grid: id, used by edit
 * and delete, and ABillNo, the bill of the picked line. QSign records whether the list last ran a
 * search (1) or a plain refresh (0), and ReloadAfterSave repeats whichever it was.
 */
#include "desk/DeskBillList.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QKeyEvent>

#include "core/CommonRoutines.h"
#include "desk/TextExports.h"
#include "shell/Dialogs.h"
#include "shell/UdbLists.h"

namespace {

std::vector<ListColumn> Columns(const BillTable& t) {
  const bool in = t.kind == DeskBillKind::StockIn;
  std::vector<ListColumn> c = {
      {"ID", "序号", 60},
      {"BillNo", "单号", 160},
      {"BillType", in ? "单据类型" : "类型", 80},
      {"LrDate", "日期", 100},
      {"LrTime", "时间", 80},
      {in ? "VendorCode" : "CustCode", in ? "供应商编码" : "客户编码", 100},
      {in ? "VendorName" : "CustName", in ? "供应商名称" : "客户名称", 120},
      {"BarCode", "条码", 130},
      {"PluName", in ? "名称" : "商品名称", 140},
      {"Spec", "规格", 80},
      {"Unit", "单位", 60},
      {"Counts", "数量", 80},
      {"JPrice", "进价", 80},
  };
  // The two tables differ in order here: stock-in shows Amount before Price, stock-out shows Price
  // before Amount.
  if (in) {
    c.push_back({"Amount", "成本金额", 90});
    c.push_back({"Price", "售价", 80});
  } else {
    c.push_back({"Price", "售价", 80});
    c.push_back({"Amount", "成本", 90});
  }
  c.push_back({"Total", "金额", 90});
  c.push_back({"Remark", "备注", 140});
  return c;
}

DeskListSpec Spec(const BillTable& t, const BillListTexts& x) {
  const bool in = t.kind == DeskBillKind::StockIn;
  DeskListSpec s;
  s.windowTitle = x.windowTitle;
  s.title = x.title;
  s.table = t.table;
  // Member pointers pick the query and data source of the matching table on DataMdl.
  s.query = in ? &TDataMdl::UniIn : &TDataMdl::UniOut;
  s.source = in ? &TDataMdl::DsIn : &TDataMdl::DsOut;
  s.columns = Columns(t);
  s.refreshSql = BillRefreshSql(t);
  s.searchPrompt = QStringLiteral("单号、商品条码、商品名称");
  s.exportName = x.exportName;
  s.menu13 = QStringLiteral("导入数据");
  s.menu14 = QStringLiteral("列配置");
  s.actions = kActRefresh | kActExport | kActDeleteAll | kActSearch;
  return s;
}

// Gives an empty text when the grid has no current index or no columns model.
QString CurrentText(TBillListForm* f, const char* field) {
  const QModelIndex current = f->GridView->currentIndex();
  if (!current.isValid() || !f->columnsModel()) return {};
  return f->columnsModel()->text(current.row(), QString::fromLatin1(field));
}

}  // namespace

std::string BillRefreshSql(const BillTable& table) {
  return table.kind == DeskBillKind::StockIn ? InBillRefreshSql() : OutBillRefreshSql();
}

TBillListForm::TBillListForm(const BillTable& table, const BillListTexts& texts, QWidget* parent)
    : TDeskListForm(Spec(table, texts), parent), table_(table), texts_(texts) {
  // The date widgets are made visible here; the dated search and the layout export both read them.
  for (QWidget* w : {static_cast<QWidget*>(LabBegDate), static_cast<QWidget*>(begdate),
                     static_cast<QWidget*>(LabEndDate), static_cast<QWidget*>(enddate)})
    w->show();
  begdate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  enddate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
  begdate->setCalendarPopup(true);
  enddate->setCalendarPopup(true);

  pmtxtxls = new QMenu(this);
  pmtxtxls->setObjectName(QStringLiteral("pmtxtxls"));
  auto item = [this](const char* name, const char* caption) {
    QAction* a = pmtxtxls->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    return a;
  };
  N4 = item("N4", "复制序列号");
  pmtxtxls->addSeparator();
  XT1 = item("XT1", "导出文本全部");
  N1 = item("N1", "导出文本设定格式");
  pmtxtxls->addSeparator();
  N2 = item("N2", "删除本行");
  N3 = item("N3", "删除本单");

  // Memo1 stays hidden; dlgSave is the save dialog that both text exports receive.
  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->hide();
  dlgSave = new QFileDialog(this);
  dlgSave->setObjectName(QStringLiteral("dlgSave"));
  dlgOpen1 = new QFileDialog(this);
  dlgOpen1->setObjectName(QStringLiteral("dlgOpen1"));

  // Must come after the menu actions are created, since Rewire connects N1 to N4 and XT1 by
  // pointer.
  Rewire();
}

void TBillListForm::Rewire() {
  // The pattern's handlers of these buttons give way to the bill lists' own.
  for (QToolButton* b : {dxBarLargeButton2, EditBtn, dxBarLargeButton3, dxBarLargeButton6})
    disconnect(b, &QToolButton::clicked, this, nullptr);
  disconnect(dxBarLargeButton10, &QAction::triggered, this, nullptr);
  disconnect(GridView, &QWidget::customContextMenuRequested, this, nullptr);
  // Each rewired handler runs inside RunDeskAction, like the menu handlers below.
  auto wire = [this](QToolButton* b, void (TBillListForm::*h)()) {
    connect(b, &QToolButton::clicked, this, [this, h] { RunDeskAction([this, h] { (this->*h)(); }); });
  };
  wire(dxBarLargeButton2, &TBillListForm::dxBarLargeButton2Click);
  wire(EditBtn, &TBillListForm::EditBtnClick);
  wire(dxBarLargeButton3, &TBillListForm::dxBarLargeButton3Click);
  wire(dxBarLargeButton6, &TBillListForm::dxBarLargeButton6Click);
  connect(dxBarLargeButton10, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton10Click(); }); });
  connect(N4, &QAction::triggered, this, [this] { RunDeskAction([this] { N4Click(); }); });
  connect(XT1, &QAction::triggered, this, [this] { RunDeskAction([this] { XT1Click(); }); });
  connect(N1, &QAction::triggered, this, [this] { RunDeskAction([this] { N1Click(); }); });
  connect(N2, &QAction::triggered, this, [this] { RunDeskAction([this] { N2Click(); }); });
  connect(N3, &QAction::triggered, this, [this] { RunDeskAction([this] { N3Click(); }); });
  connect(GridView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { pmtxtxls->popup(GridView->viewport()->mapToGlobal(pos)); });
  // The bill of the picked line, as `id`: a line the grid makes current on focus is no pick.
  auto takeBill = [this] {
    const int row = PickedRow();
    ABillNo = row >= 0 && columnsModel() ? columnsModel()->text(row, QStringLiteral("BillNo")) : QString();
  };
  connect(GridView, &QAbstractItemView::clicked, this, takeBill);
  // The selection model may not exist yet, so that hookup is made only when it does.
  if (GridView->selectionModel())
    connect(GridView->selectionModel(), &QItemSelectionModel::selectionChanged, this, takeBill);
  if (columnsModel())
    connect(columnsModel(), &QAbstractItemModel::modelReset, this, [this] { ABillNo.clear(); });
}

bool TBillListForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == SearchEdt && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      RunDeskAction([this] { SearchEdtKeyDown(13); });
      // Swallowing Enter keeps the base form from handling it too; this search runs without the
      // date range.
      return true;
    }
  }
  return TDeskListForm::eventFilter(watched, event);
}

void TBillListForm::showEvent(QShowEvent* event) {
  TDeskListForm::showEvent(event);
  // Only the first showing: switching tabs keeps the dates and the search the operator set.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TBillListForm::FormShow() {
  const LocalDateTime now = LocalNow();
  const QDate today(now.year, now.month, now.day);
  begdate->setDate(today);
  enddate->setDate(today);
  // Only tables whose texts ask for it forget a search from an earlier session here.
  if (texts_.showResetsQSign) QSign = 0;
}

void TBillListForm::dxBarLargeButton6Click() {
  // A plain refresh, so later reloads after a save refresh instead of searching.
  QSign = 0;
  ReloadDeskList(spec());
}

void TBillListForm::Search() {
  RunSearch(true);
}

void TBillListForm::SearchEdtKeyDown(int key) {
  if (key != 13) return;
  RunSearch(false);
}

void TBillListForm::RunSearch(bool withDates) {
  // QSign is set before the query, so ReloadAfterSave repeats the search even when this one fails
  // partway.
  QSign = 1;
  const std::string text = TrimText(SearchEdt->text().toStdString());
  // The party column is named in lower case here, unlike the BillTable names.
  const std::string party = table_.kind == DeskBillKind::StockIn ? "vendorname" : "custname";
  DataMdl->SearchBills(listQuery(), table_.table, party, text, withDates,
                       begdate->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString(),
                       enddate->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
}

void TBillListForm::ReloadAfterSave() {
  // With QSign 1 this goes through SearchBtnClick; otherwise it runs a plain refresh.
  if (QSign == 1)
    SearchBtnClick();
  else
    dxBarLargeButton6Click();
}

void TBillListForm::dxBarLargeButton2Click() {
  // Only one dialog at a time; mode 0 with no row.
  if (DialogIsOpen()) return;
  RunDialog(0, texts_.addTitle, nullptr);
}

void TBillListForm::EditBtnClick() {
  // With trimIdForEdit, an id of blanks counts as no pick; only the emptiness check uses the
  // trimmed text.
  const QString chosen = texts_.trimIdForEdit ? QString::fromStdString(TrimText(id.toStdString())) : id;
  if (chosen.isEmpty()) {
    ShowMessage(QStringLiteral("提示\r\n：") + texts_.editPrompt, this);
    return;
  }
  if (!DialogIsOpen()) {
    // When RowById finds no row, no dialog opens and nothing is shown.
    if (const dac::Query* row = DataMdl->RowById(table_.table, id.toStdString()))
      RunDialog(1, texts_.editTitle, row);
  }
  // The next 修改 or 删除 needs a new pick, and the grid shows none.
  GridView->clearSelection();
  id.clear();
}

void TBillListForm::dxBarLargeButton3Click() {
  // The id is copied first because the confirmation and the clearing below come before the delete.
  const QString chosen = id;
  if (AskYesNo(QStringLiteral("删除确认"), QStringLiteral("确定删除吗？"), DialogKind::Information,
               nullptr)) {
    // The renumbering moves the next line into this id: no list may keep it (the reload clears every
    // list's selection).
    id.clear();
    // With no picked id the confirmation deletes nothing, but the list is still reloaded.
    if (!chosen.isEmpty()) {
      DataMdl->DeleteRenumbered(table_.table, chosen.toStdString());
    }
  }
  // The reload runs whether the operator confirmed or not.
  ReloadAfterSave();
}

void TBillListForm::dxBarLargeButton10Click() {
  TDeskListForm::dxBarLargeButton10Click();
  // After the base action, the next reload is a plain refresh.
  QSign = 0;
}

void TBillListForm::N4Click() {
  // Copies the BarCode column of the current row, not its id.
  if (!GridView->currentIndex().isValid()) return;
  QApplication::clipboard()->setText(CurrentText(this, "BarCode"));
}

void TBillListForm::XT1Click() {
  // Exports every row of the list query; the flag is true for stock-out.
  RunPlainTextExport(dlgSave, listQuery(), table_.kind == DeskBillKind::StockOut);
}

void TBillListForm::N1Click() {
  BillLineSelection s;
  s.outBill = table_.kind == DeskBillKind::StockOut;
  s.begDate = TrimText(begdate->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
  s.endDate = TrimText(enddate->date().toString(QStringLiteral("yyyy-MM-dd")).toStdString());
  // The search text goes to the export untrimmed, while the dates are trimmed.
  s.search = SearchEdt->text().toStdString();
  RunLayoutTextExport(dlgSave, s);
}

void TBillListForm::N2Click() {
  // Deletes without asking, by both bill number and id, then runs a plain refresh that sets QSign
  // to 0.
  if (id.isEmpty()) return;
  DataMdl->DeleteBillLine(table_.table, ABillNo.toStdString(), id.toStdString());
  dxBarLargeButton6Click();
}

void TBillListForm::N3Click() {
  // Without a chosen bill the statement would delete every line with an empty number.
  if (ABillNo.isEmpty()) return;
  // Removes every line of the picked bill, then runs a plain refresh.
  DataMdl->DeleteBill(table_.table, ABillNo.toStdString());
  dxBarLargeButton6Click();
}
