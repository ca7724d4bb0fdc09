// The ERP link settings form (编辑软件连接 of the settings form): the connection settings of the ERP
// database and the buttons of a list of ERP connections whose storing is not built, so 保存 and 删除
// store nothing and the list holds only its placeholder.
#pragma once

#include <QDialog>
#include <QString>

#include "ui_ULinkErpSet.h"

class TFLinkErpSet : public QDialog, public Ui::TFLinkErpSet {
  Q_OBJECT
 public:
  explicit TFLinkErpSet(QWidget* parent = nullptr);

  QString ImPortStr;  // SQLstr as read when shown

  void FormShow();
  void scGPButton1Click();   // 新增
  void scGPButton2Click();   // 删除
  void scGPButton3Click();   // 修改
  void ImPortButtonClick();  // 保存
  void RBmssqlserverClick();
  void RBSqliteClick();
  void RBMySqlClick();
  void btnCloseClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void EnableEdits(bool portAndUser);
};

// The open instance, cleared when it closes.
extern TFLinkErpSet* FLinkErpSet;

// Opens the form modally (from the settings form).
void ShowLinkErpSet(QWidget* owner);
