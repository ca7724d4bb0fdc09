/*
 * The vendor list on TDeskListForm. Its spec reads UniVendor on table Vendor with SQL from
 * VendorListSql, and the vendor dialog is used for adding and editing. TFAddVendor reloads this
 * list through VendorListSpec after a save.
 */
#include "desk/UVendor.h"

#include "desk/HostableForms.h"
#include "desk/UAddVendor.h"
#include "shell/UdbLists.h"

QV_DEFINE_HOSTABLE_FORM(TFVendor)

TFVendor* FVendor = nullptr;

const DeskListSpec& VendorListSpec() {
  static const DeskListSpec spec = [] {
    DeskListSpec s;
    s.windowTitle = QStringLiteral("供应商");
    s.title = QStringLiteral("供应商列表");
    // idField is not set here, so it keeps the DeskListSpec default.
    s.table = "Vendor";
    s.query = &TDataMdl::UniVendor;
    s.source = &TDataMdl::DsVendor;
    s.columns = {{"ID", QStringLiteral("序号"), 60},
                 {"VendorCode", QStringLiteral("供应商编码")},
                 {"VendorName", QStringLiteral("供应商名称"), 180},
                 {"Tel", QStringLiteral("电话")},
                 {"Remark", QStringLiteral("备注"), 160},
                 {"Address", QStringLiteral("地址"), 200}};
    s.refreshSql = VendorListSql().refresh;
    s.searchAllSql = VendorListSql().searchAll;
    s.searchSql = VendorListSql().search;
    s.searchPrompt = QStringLiteral("供应商编码、供应商名称");
    s.exportName = QStringLiteral("供应商信息.xls");
    s.enterSearches = true;
    s.menu13 = QStringLiteral("导入模板数据");
    s.menu14 = QStringLiteral("列配置");
    s.actions = kActEditing;
    return s;
  }();
  return spec;
}

TFVendor::TFVendor(QWidget* parent) : TDeskListForm(VendorListSpec(), parent) {
  setObjectName("FVendor");
}

bool TFVendor::DialogOpen() const {
  return FAddVendor != nullptr;
}

void TFVendor::OpenDialog(int mode, const dac::Query* row) {
  // Mode 0 gets the add title; any other mode gets the edit title.
  RunEditDialog(FAddVendor, this, mode,
                mode == 0 ? QStringLiteral("供应商增加") : QStringLiteral("供应商修改"), id, row);
}
