/*
 * Replaces the local goods with rows read from an ERP database. ImportErpGoods opens the ERP
 * connection, runs the configured SELECT and finds seven named columns. It passes a row builder
 * and a per-row callback to TDataMdl::ReplaceGoods, and writes the connection settings to the ini
 * only after that succeeds. The dialog reads the ini each time it is shown, builds the settings
 * from its edits on 导入, shows progress by direct repaints and shows any error text. ShowImportData
 * keeps at most one instance through the global pointer, which closeEvent clears.
 */
#include "desk/UImportData.h"

#include <QCloseEvent>
#include <QStyle>

#include "core/ProgramState.h"
#include "dac/Query.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"

TImportData* ImportData = nullptr;

namespace {

// Source columns in the order of ErpGoods.
constexpr const char* kSourceColumns[] = {"plucode", "BarCode", "PluName", "Spec", "Unit", "price", "GCount"};
constexpr size_t kSourceCount = sizeof kSourceColumns / sizeof kSourceColumns[0];

// The error text without the password, should a driver repeat what it was given.
std::string WithoutPassword(std::string text, const std::string& password) {
  if (password.empty()) return text;
  // The search resumes three characters on, just past the inserted "***". A password that occurs
  // inside "***", such as "*", therefore cannot match its own replacement again.
  for (size_t at = text.find(password); at != std::string::npos; at = text.find(password, at + 3))
    text.replace(at, password.size(), "***");
  return text;
}

std::string SourceText(const dac::Value& v, dac::FieldType type) {
  std::string text = v.AsString();
  // A CHAR column is padded with blanks, which no scanned barcode would match.
  if (type == dac::FieldType::ftFixedChar || type == dac::FieldType::ftFixedWideChar)
    while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

ErpImportResult ImportErpGoods(const std::string& erpConnectionString, const std::string& sqlText,
                               const ErpLinkSettings& settings, dac::Connection& local,
                               const std::string& iniPath, const ErpImportProgress& progress) {
  ErpImportResult result;
  std::unique_ptr<dac::Connection> erp;
  try {
    erp = dac::CreateConnection(erpConnectionString);
    erp->Open();
    dac::Query source(erp.get());
    source.SetSQL(sqlText);
    source.Open();
    const dac::ResultSet& data = source.Data();
    int index[kSourceCount];
    for (size_t c = 0; c < kSourceCount; ++c) {
      index[c] = data.FieldIndex(kSourceColumns[c]);
      // Every column is looked up before ReplaceGoods runs, so a missing column fails the import
      // with the local goods untouched.
      if (index[c] < 0) throw dac::DacError(std::string("Field '") + kSourceColumns[c] + "' not found");
    }
    const std::string storedPassword = ProtectErpPassword(settings.password);
    const size_t total = data.rows.size();
    TDataMdl::ReplaceGoods(
        local, total,
        [&](size_t at) {
          const auto& row = data.rows[at];
          ErpGoods g;
          std::string* columns[kSourceCount] = {&g.pluCode, &g.barCode, &g.pluName, &g.spec,
                                                &g.unit,    &g.price,   &g.gCount};
          for (size_t c = 0; c < kSourceCount; ++c)
            *columns[c] = SourceText(row[index[c]], data.fields[index[c]].type);
          return g;
        },
        [&] {
          ++result.rows;
          // Reports come every kErpProgressStep rows and on the last row: 250 rows give reports at
          // 100, 200 and 250.
          if (progress && (result.rows % kErpProgressStep == 0 || result.rows == total))
            progress(result.rows, total);
        });
    // An empty result never runs the row callback, so this single report of 0 of 0 still updates
    // the bar.
    if (progress && total == 0) progress(0, 0);
    erp->Close();
    // This is reached only after ReplaceGoods has returned, so a failed import does not store the
    // settings.
    WriteErpLinkSettings(iniPath, settings, storedPassword);
    result.ok = true;
  } catch (const std::exception& e) {
    if (erp) erp->Close();
    result.ok = false;
    // The caught text goes through WithoutPassword because the dialog shows it to the operator as
    // it is.
    result.error = WithoutPassword(e.what(), settings.password);
  }
  return result;
}

TImportData::TImportData(QWidget* parent) : QDialog(parent) {
  setupUi(this);
  setWindowFlag(Qt::FramelessWindowHint);
  btnClose->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  connect(ImPortButton, &QPushButton::clicked, this, &TImportData::ImPortButtonClick);
  connect(CancalBtn, &QPushButton::clicked, this, &TImportData::CancalBtnClick);
  connect(btnClose, &QToolButton::clicked, this, &TImportData::btnCloseClick);
}

void TImportData::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TImportData::closeEvent(QCloseEvent* event) {
  if (ImportData == this) ImportData = nullptr;
  QDialog::closeEvent(event);
}

void TImportData::FormShow() {
  const ErpLinkSettings s = ReadErpLinkSettings(ExeDir + "QvSys.ini");
  ImPortStr = QString::fromStdString(s.sql);
  serverip->setText(QString::fromStdString(s.server));
  port->setText(QString::fromStdString(s.port));
  database->setText(QString::fromStdString(s.database));
  username->setText(QString::fromStdString(s.user));
  password->setText(QString::fromStdString(s.password));
}

void TImportData::ImPortButtonClick() {
  ErpLinkSettings s;
  s.server = serverip->text().toStdString();
  s.port = port->text().toStdString();
  s.database = database->text().toStdString();
  s.user = username->text().toStdString();
  s.password = password->text().toStdString();
  // Repaints only: no event loop may run inside the transaction.
  auto progress = [this](size_t done, size_t total) {
    ProgressBar1->setMaximum(static_cast<int>(total));
    ProgressBar1->setValue(static_cast<int>(done));
    StatusLabel->setText(QStringLiteral("条数") + QString::number(done));
    ProgressBar1->repaint();
    StatusLabel->repaint();
  };
  const ErpImportResult r = ImportErpGoods(ErpConnectionString(s), ImPortStr.toStdString(), s,
                                           *DataMdl->LocalConnection(), ExeDir + "QvSys.ini", progress);
  // Success shows no message; only the bar and the row count are left.
  if (!r.ok) ShowMessageTitled(AppTitle(), QString::fromStdString(r.error), DialogKind::Error, this);
}

void TImportData::CancalBtnClick() {
  close();
}
void TImportData::btnCloseClick() {
  close();
}

void ShowImportData(QWidget* owner) {
  if (ImportData) return;
  auto* form = new TImportData(owner);
  // The form deletes itself on close, and closeEvent clears ImportData first, so the pointer does
  // not outlive it.
  form->setAttribute(Qt::WA_DeleteOnClose);
  ImportData = form;
  form->LabTitle->setText(QStringLiteral("商品导入"));
  form->exec();
}
