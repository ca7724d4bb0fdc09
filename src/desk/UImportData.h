// 数据库导入 of the goods list: the local goods replaced by the goods of an ERP database (SQL Server),
// read with the deployment's SELECT (QvSys.ini [SQL] SQLstr). The whole source result is read and checked
// before the local table is touched; the replacement is one transaction, so a failure keeps the goods.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>

#include "dac/Dac.h"
#include "desk/ErpLinkSettings.h"
#include "ui_UImportData.h"

struct ErpImportResult {
  bool ok = false;
  std::string error;  // shown as it is; never holds the password
  size_t rows = 0;
};

// Progress of the inserts: rows stored so far and the rows of the source result.
using ErpImportProgress = std::function<void(size_t done, size_t total)>;
// Rows between two progress reports (and one at the end).
constexpr size_t kErpProgressStep = 100;

// Runs sqlText on a connection made from erpConnectionString and replaces the local goods with its rows;
// after the commit writes the settings' connection keys to iniPath.
ErpImportResult ImportErpGoods(const std::string& erpConnectionString, const std::string& sqlText,
                               const ErpLinkSettings& settings, dac::Connection& local,
                               const std::string& iniPath, const ErpImportProgress& progress);

class TImportData : public QDialog, public Ui::TImportData {
  Q_OBJECT
 public:
  explicit TImportData(QWidget* parent = nullptr);

  QString ImPortStr;  // SQLstr as read when shown

  void FormShow();
  void ImPortButtonClick();
  void CancalBtnClick();
  void btnCloseClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
};

// The open instance, cleared when it closes.
extern TImportData* ImportData;

// Opens the form modally with the title "商品导入" (the goods list's 数据库导入); nothing while one is open.
void ShowImportData(QWidget* owner);
