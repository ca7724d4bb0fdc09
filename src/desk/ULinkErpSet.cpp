/*
 * Shows the ERP connection settings read from QvSys.ini each time it is shown. All edits and
 * database radios start disabled. 新增 enables the radios and the edits, and each radio enables the
 * edits again, turning port and user name off only for SQLite. 修改 reports which radio is checked
 * and, when an entry past the first is selected, does what 新增 does. ShowLinkErpSet keeps one
 * instance through FLinkErpSet, which is cleared on close.
 */
#include "desk/ULinkErpSet.h"

#include <QCloseEvent>
#include <QStyle>

#include "core/ProgramState.h"
#include "desk/ErpLinkSettings.h"
#include "shell/Dialogs.h"

TFLinkErpSet* FLinkErpSet = nullptr;

TFLinkErpSet::TFLinkErpSet(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  setWindowFlag(Qt::FramelessWindowHint);
  btnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  // The element type is spelled out because a braced list of differently typed widget pointers
  // cannot be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{EErpName, serverip, port, database, username, password,
                                                    MSql, RBmssqlserver, RBSqlite, RBMySql})
    w->setEnabled(false);
  connect(scGPButton1, &QPushButton::clicked, this, &TFLinkErpSet::scGPButton1Click);
  connect(scGPButton2, &QPushButton::clicked, this, &TFLinkErpSet::scGPButton2Click);
  connect(scGPButton3, &QPushButton::clicked, this, &TFLinkErpSet::scGPButton3Click);
  connect(scGPButton4, &QPushButton::clicked, this, &TFLinkErpSet::ImPortButtonClick);
  connect(RBmssqlserver, &QRadioButton::clicked, this, &TFLinkErpSet::RBmssqlserverClick);
  connect(RBSqlite, &QRadioButton::clicked, this, &TFLinkErpSet::RBSqliteClick);
  connect(RBMySql, &QRadioButton::clicked, this, &TFLinkErpSet::RBMySqlClick);
  connect(btnClose, &QToolButton::clicked, this, &TFLinkErpSet::btnCloseClick);
}

void TFLinkErpSet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFLinkErpSet::closeEvent(QCloseEvent* event) {
  if (FLinkErpSet == this) FLinkErpSet = nullptr;
  QDialog::closeEvent(event);
}

void TFLinkErpSet::FormShow() {
  const ErpLinkSettings s = ReadErpLinkSettings(ExeDir + "QvSys.ini");
  ImPortStr = QString::fromStdString(s.sql);
  serverip->setText(QString::fromStdString(s.server));
  port->setText(QString::fromStdString(s.port));
  database->setText(QString::fromStdString(s.database));
  username->setText(QString::fromStdString(s.user));
  password->setText(QString::fromStdString(s.password));
}

void TFLinkErpSet::EnableEdits(bool portAndUser) {
  // Port and user name are handled separately because whether they are enabled depends on the
  // database kind.
  for (QWidget* w : std::initializer_list<QWidget*>{EErpName, serverip, database, password, MSql})
    w->setEnabled(true);
  port->setEnabled(portAndUser);
  username->setEnabled(portAndUser);
}

void TFLinkErpSet::scGPButton1Click() {
  for (QWidget* w : std::initializer_list<QWidget*>{RBmssqlserver, RBSqlite, RBMySql}) w->setEnabled(true);
  EnableEdits(true);
}

void TFLinkErpSet::RBmssqlserverClick() {
  EnableEdits(true);
}
void TFLinkErpSet::RBMySqlClick() {
  EnableEdits(true);
}
void TFLinkErpSet::RBSqliteClick() {
  // SQLite gets no port and no user name, so both edits stay disabled.
  EnableEdits(false);
}

void TFLinkErpSet::scGPButton3Click() {
  // The numbers follow the radio order, and the first checked radio wins: with RBSqlite checked
  // the message shows its text and 2.
  const std::pair<QRadioButton*, int> radios[] = {{RBmssqlserver, 1}, {RBSqlite, 2}, {RBMySql, 3}};
  QRadioButton* checked = nullptr;
  int number = 0;
  for (const auto& [button, n] : radios)
    if (button->isChecked()) {
      checked = button;
      number = n;
      break;
    }
  if (checked)
    ShowMessage(QStringLiteral("选中的RadioButton是：%1，名称：%2").arg(checked->text()).arg(number), this);
  else
    ShowMessage(QStringLiteral("未选中任何RadioButton"), this);
  // Index 0 is the list's placeholder entry, so only a real entry enables the edits.
  if (ERPSelect->currentIndex() > 0) scGPButton1Click();
}

// The list of ERP connections is not built: with only its placeholder entry there is nothing to delete.
void TFLinkErpSet::scGPButton2Click() {}

void TFLinkErpSet::ImPortButtonClick() {}

void TFLinkErpSet::btnCloseClick() {
  close();
}

void ShowLinkErpSet(QWidget* owner) {
  if (FLinkErpSet) return;
  auto* form = new TFLinkErpSet(owner);
  // The dialog deletes itself on close after closeEvent has cleared FLinkErpSet.
  form->setAttribute(Qt::WA_DeleteOnClose);
  FLinkErpSet = form;
  form->LabTitle->setText(QStringLiteral("Erp软件连接设置"));
  form->exec();
}
