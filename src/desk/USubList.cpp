/*
 * The warehouse list on TDeskListForm. Its spec reads UniSubList on table store with the id field
 * id and allows adding, editing, deleting, refreshing, exporting and searching. The warehouse
 * dialog is used for adding and editing.
 */
#include "desk/USubList.h"

#include "desk/HostableForms.h"
#include "desk/UAddSub.h"
#include "shell/UdbLists.h"

QV_DEFINE_HOSTABLE_FORM(TFSubList)

TFSubList* FSubList = nullptr;

const DeskListSpec& SubListSpec() {
  // Built once on the first call and returned by reference for the rest of the program's run.
  static const DeskListSpec spec = [] {
    DeskListSpec s;
    s.windowTitle = QStringLiteral("仓库信息");
    s.title = QStringLiteral("仓库信息");
    s.table = "store";
    s.query = &TDataMdl::UniSubList;
    s.source = &TDataMdl::DsSubList;
    s.columns = {{"id", QStringLiteral("序号"), 60},
                 {"storeid", QStringLiteral("编码")},
                 {"storename", QStringLiteral("仓库名称"), 200}};
    s.idField = "id";
    s.refreshSql = StoreListSql().refresh;
    s.searchAllSql = StoreListSql().searchAll;
    s.searchSql = StoreListSql().search;
    s.searchPrompt = QStringLiteral("仓库编码、仓库名称");
    s.exportName = QStringLiteral("仓库信息.xls");
    s.menu13 = QStringLiteral("导入数据");
    s.menu14 = QStringLiteral("列配置");
    s.actions = kActAdd | kActEdit | kActDelete | kActRefresh | kActExport | kActSearch;
    return s;
  }();
  return spec;
}

TFSubList::TFSubList(QWidget* parent) : TDeskListForm(SubListSpec(), parent) {
  setObjectName("FSubList");
}

bool TFSubList::DialogOpen() const {
  return FAddSub != nullptr;
}

void TFSubList::OpenDialog(int mode, const dac::Query* row) {
  // Mode 0 gets the add title; any other mode gets the edit title.
  RunEditDialog(FAddSub, this, mode, mode == 0 ? QStringLiteral("仓库信息增加") : QStringLiteral("仓库修改"),
                id, row);
}
