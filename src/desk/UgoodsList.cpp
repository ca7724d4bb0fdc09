/*
 * Builds the goods list form. A spec made once gives the base list its title, table, shared query
 * and data source, columns, SQL and menu labels, and the constructor adds a label report bound to
 * UniGoods and wires three extra toolbar buttons. Button 12 opens the label template in the report
 * designer, 13 runs the workbook import into Goods, and 14 shows the database import. Adding and
 * editing go through the FAddGoods dialog, which DialogOpen reports as open while that pointer is
 * set.
 */
#include "desk/UgoodsList.h"

#include "core/ProgramState.h"
#include "desk/HostableForms.h"
#include "desk/UAddGoods.h"
#include "desk/UImportData.h"
#include "desk/XlsImport.h"
#include "shell/UdbLists.h"

QV_DEFINE_HOSTABLE_FORM(TFgoodsList)

TFgoodsList* FgoodsList = nullptr;

const DeskListSpec& GoodsListSpec() {
  // Built on the first call only, as a function-local static, so every goods list form shares this
  // one spec and later calls return the same reference.
  static const DeskListSpec spec = [] {
    DeskListSpec s;
    s.windowTitle = QStringLiteral("商品管理");
    s.title = QStringLiteral("商品信息");
    s.table = "goods";
    s.query = &TDataMdl::UniGoods;
    s.source = &TDataMdl::DsGoods;
    // Widths that keep every column on screen in the main window at its default width.
    s.columns = {{"ID", QStringLiteral("序号"), 50},
                 {"PluCode", QStringLiteral("编码"), 90},
                 {"BarCode", QStringLiteral("条码"), 130},
                 {"PluName", QStringLiteral("名称"), 160},
                 {"Spec", QStringLiteral("规格"), 70},
                 {"Unit", QStringLiteral("单位"), 50},
                 {"Vendorcode", QStringLiteral("供应商编码"), 90},
                 {"VendorName", QStringLiteral("供应商名称"), 120},
                 {"JPrice", QStringLiteral("进价"), 70},
                 {"Price", QStringLiteral("售价"), 70},
                 {"GCount", QStringLiteral("数量"), 70},
                 {"Remark", QStringLiteral("备注"), 120}};
    // Each of the three SQL texts comes from its own GoodsListSql() call.
    s.refreshSql = GoodsListSql().refresh;
    s.searchAllSql = GoodsListSql().searchAll;
    s.searchSql = GoodsListSql().search;
    s.searchPrompt = QStringLiteral("商品条码、商品名称");
    s.exportName = QStringLiteral("商品信息.xls");
    s.enterSearches = true;
    s.menu13 = QStringLiteral("导入数据");
    s.menu14 = QStringLiteral("数据库导入");
    s.actions = kActEditing;
    return s;
  }();
  return spec;
}

TFgoodsList::TFgoodsList(QWidget* parent)
    : TDeskListForm(GoodsListSpec(), parent),
      frxReport1(new QvReport(BuiltInDesign::GoodsLabel, this)),
      frxDBGoods(QStringLiteral("frxDBGoods"), DataMdl ? &DataMdl->UniGoods : nullptr) {
  setObjectName("FgoodsList");
  frxReport1->setObjectName(QStringLiteral("frxReport1"));
  frxReport1->AddDataSet(&frxDBGoods);
  // The three extra buttons run their handlers through RunDeskAction rather than calling them
  // directly.
  connect(dxBarLargeButton12, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton12Click(); }); });
  connect(dxBarLargeButton13, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton13Click(); }); });
  connect(dxBarLargeButton14, &QAction::triggered, this,
          [this] { RunDeskAction([this] { dxBarLargeButton14Click(); }); });
}

QString TFgoodsList::LabelTemplatePath() {
  // ExeDir is joined to the file name as it stands, so it has to end with a separator for the path
  // to name a file inside the program folder.
  return QString::fromStdString(ExeDir) + QStringLiteral("Goods.fr3");
}

void TFgoodsList::dxBarLargeButton12Click() {
  // A missing file leaves the built-in label; a broken one has shown its message.
  switch (frxReport1->LoadFromFile(LabelTemplatePath())) {
    case report::LoadStatus::Refused:
      return;
    case report::LoadStatus::Missing:
      frxReport1->LoadBuiltIn(BuiltInDesign::GoodsLabel);
      break;
    case report::LoadStatus::Loaded:
      break;
  }
  // The designer is given the template path whether the design came from that file or from the
  // built-in label.
  frxReport1->DesignReport(LabelTemplatePath());
}

void TFgoodsList::dxBarLargeButton13Click() {
  RunGoodsXlsImport(this);
}

void TFgoodsList::dxBarLargeButton14Click() {
  ShowImportData(this);
}

bool TFgoodsList::DialogOpen() const {
  return FAddGoods != nullptr;
}

void TFgoodsList::OpenDialog(int mode, const dac::Query* row) {
  // Mode 0 opens the dialog titled 商品增加 (add); any other mode opens it titled 商品修改 (edit). The
  // current id and row are passed in both cases.
  RunEditDialog(FAddGoods, this, mode, mode == 0 ? QStringLiteral("商品增加") : QStringLiteral("商品修改"),
                id, row);
}
