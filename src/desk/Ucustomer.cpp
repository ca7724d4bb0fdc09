/*
 * The customer list on TDeskListForm. Its spec reads UniCustomer on table Customer with SQL from
 * CustomerListSql and uses taller rows. The customer dialog is used for adding and editing through
 * RunEditDialog.
 */
#include "desk/Ucustomer.h"

#include "desk/HostableForms.h"
#include "desk/UAddCustomer.h"
#include "shell/UdbLists.h"

QV_DEFINE_HOSTABLE_FORM(TFCustomer)

TFCustomer* FCustomer = nullptr;

const DeskListSpec& CustomerListSpec() {
  // Built once on the first call; like the vendor spec, it leaves idField at its default and uses
  // kActEditing.
  static const DeskListSpec spec = [] {
    DeskListSpec s;
    s.windowTitle = QStringLiteral("客户信息");
    s.title = QStringLiteral("客户列表");
    s.table = "Customer";
    s.query = &TDataMdl::UniCustomer;
    s.source = &TDataMdl::DsCustomer;
    s.columns = {{"ID", QStringLiteral("序号"), 60},
                 {"CustCode", QStringLiteral("客户编码")},
                 {"CustName", QStringLiteral("客户名称"), 180},
                 {"Tel", QStringLiteral("联系电话")},
                 {"Remark", QStringLiteral("备注"), 160},
                 {"Address", QStringLiteral("地址"), 200}};
    s.refreshSql = CustomerListSql().refresh;
    s.searchAllSql = CustomerListSql().searchAll;
    s.searchSql = CustomerListSql().search;
    s.searchPrompt = QStringLiteral("客户编码、客户名称");
    s.exportName = QStringLiteral("客户信息.xls");
    // Rows are 45 high, while the other specs here keep the default.
    s.rowHeight = 45;
    s.enterSearches = true;
    s.menu13 = QStringLiteral("导入模板数据");
    s.menu14 = QStringLiteral("列配置");
    s.actions = kActEditing;
    return s;
  }();
  return spec;
}

TFCustomer::TFCustomer(QWidget* parent) : TDeskListForm(CustomerListSpec(), parent) {
  setObjectName("FCustomer");
}

bool TFCustomer::DialogOpen() const {
  return FAddCustomer != nullptr;
}

void TFCustomer::OpenDialog(int mode, const dac::Query* row) {
  // Mode 0 gets the add title; any other mode gets the edit title.
  RunEditDialog(FAddCustomer, this, mode,
                mode == 0 ? QStringLiteral("客户增加") : QStringLiteral("客户信息修改"), id, row);
}
