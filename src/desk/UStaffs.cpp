/*
 * The staff form: a TDeskListForm over a spec that names the goods query and its columns.
 */
#include "desk/UStaffs.h"

#include "desk/HostableForms.h"

QV_DEFINE_HOSTABLE_FORM(TFStaffs)

TFStaffs* FStaffs = nullptr;

const DeskListSpec& StaffsSpec() {
  // The spec is built on the first call and shared after that. Its empty idField and actions of 0
  // leave the toolbar without a working action.
  static const DeskListSpec spec = [] {
    DeskListSpec s;
    s.windowTitle = QStringLiteral("员工管理");
    s.title = QStringLiteral("员工信息管理");
    s.query = &TDataMdl::UniGoods;
    s.source = &TDataMdl::DsGoods;
    s.columns = {{"ID", QStringLiteral("序号"), 60},       {"PluCode", QStringLiteral("编码")},
                 {"BarCode", QStringLiteral("条码"), 140}, {"PluName", QStringLiteral("名称"), 180},
                 {"Spec", QStringLiteral("规格"), 80},     {"Unit", QStringLiteral("单位"), 60}};
    s.idField.clear();
    s.actions = 0;
    return s;
  }();
  return spec;
}

TFStaffs::TFStaffs(QWidget* parent) : TDeskListForm(StaffsSpec(), parent) {
  setObjectName("FStaffs");
}
