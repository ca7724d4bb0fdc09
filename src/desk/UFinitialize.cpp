/*
 * Lets the operator tick the tables to empty, with one box that ticks or unticks all of them. 清空
 * collects the ticked names in a fixed order, asks for confirmation with the names listed, and
 * hands them to DataMdl->ClearTables. The outcome is reported afterwards.
 */
#include "desk/UFinitialize.h"

#include "desk/DeskEditDialog.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"

TFinitialize* Finitialize = nullptr;

TFinitialize::TFinitialize(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  connect(cball, &QCheckBox::clicked, this, &TFinitialize::cballClick);
  connect(BtFinitialize, &QPushButton::clicked, this, &TFinitialize::BtFinitializeClick);
  connect(btnClose, &QPushButton::clicked, this, &TFinitialize::btnCloseClick);
}

void TFinitialize::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  // The window is frameless, so its edge is drawn over the base painting.
  DrawDialogEdge(this);
}

QStringList TFinitialize::TickedTables() const {
  // Each box is paired with the table it empties, and this list is the only source of the names
  // passed on.
  const std::pair<QCheckBox*, const char*> boxes[] = {
      {CBin, "inbill"},   {CBout, "outbill"},   {cbpd, "PDBill"},         {cbjy, "JYBill"},
      {cbgoods, "Goods"}, {cbvendor, "Vendor"}, {cbcustomer, "Customer"},
  };
  QStringList names;
  for (const auto& [box, table] : boxes)
    if (box->isChecked()) names << QString::fromLatin1(table);
  return names;
}

void TFinitialize::cballClick() {
  for (QCheckBox* box : {CBin, CBout, cbpd, cbjy, cbgoods, cbvendor, cbcustomer})
    box->setChecked(cball->isChecked());
}

void TFinitialize::BtFinitializeClick() {
  const QStringList names = TickedTables();
  // With nothing ticked the operator is told so, and no question is asked.
  if (names.isEmpty()) {
    ShowMessage(QStringLiteral("请至少选择一个要清空的表！"));
    return;
  }
  QString question = QStringLiteral("确认要清空以下表的数据吗？") + "\r\n";
  for (const QString& name : names) question += name + "\r\n";
  if (!AskYesNo(AppTitle(), question, DialogKind::Warning, this)) return;

  // Nothing between the start and the end of the transaction may process events: another thread's
  // main-thread step would run inside it.
  QString failure;
  bool done = false;
  try {
    std::vector<std::string> tables;
    for (const QString& name : names) tables.push_back(name.toStdString());
    DataMdl->ClearTables(tables);
    done = true;
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  // The message box opens only after ClearTables has returned or thrown, so its event loop never
  // runs inside the transaction.
  if (done)
    ShowMessage(QStringLiteral("已成功清空选中表的数据！"));
  else
    ShowMessage(QStringLiteral("清空数据失败：") + failure);
}
