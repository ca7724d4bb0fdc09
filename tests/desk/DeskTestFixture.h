// The desk forms on a real database file made from db/schema.sql, with every message box and the save
// dialog answered by the test.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "desk/DeskEditDialog.h"
#include "desk/SaveDialog.h"
#include "shell/Dialogs.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace qvtest {

// A desk form in a tab beside another page, as the main window hosts it, shown and active so that focus
// moves as it does for the operator.
struct TabbedForm {
  explicit TabbedForm(QWidget* form) {
    tabs.addTab(form, QStringLiteral("form"));
    tabs.addTab(new QLineEdit, QStringLiteral("other"));
    tabs.resize(1100, 500);
    tabs.show();
    tabs.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&tabs));
  }
  // To the other tab, where an edit takes the focus, and back.
  void AwayAndBack() {
    tabs.setCurrentIndex(1);
    tabs.currentWidget()->setFocus();
    QCoreApplication::processEvents();
    tabs.setCurrentIndex(0);
    QCoreApplication::processEvents();
  }
  QTabWidget tabs;
};

// A click with the mouse on a cell of the grid's row.
inline void ClickRow(QTableView* grid, int row) {
  const QRect cell = grid->visualRect(grid->model()->index(row, 1));
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
}

class DeskFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dbPath = dir.file("QvInOut.db");
    CreateSchemaDatabase(dbPath);
    connection = dac::CreateConnection(TForm_main::LocalConnectionString(dbPath));
    connection->Open();
    DataMdl = new TDataMdl(connection.get());
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes.push_back(r);
      return answer;
    });
    SetSaveDialogHandlerForTesting([this](const SaveDialogRequest& r) {
      saveRequests.push_back(r);
      return savePath;
    });
  }
  void TearDown() override {
    SetDialogHandlerForTesting({});
    SetSaveDialogHandlerForTesting({});
    delete DataMdl;
    DataMdl = nullptr;
  }

  void Exec(const std::string& sql) { ExecSql(connection.get(), sql); }
  std::vector<std::string> Rows(const std::string& sql) { return QueryRows(connection.get(), sql); }

  // Runs `inside` on the modal dialog that `open` shows, while its modal loop runs; closes it if it is
  // still open afterwards and tells whether it was. No dialog shown: `inside` does not run.
  bool WithDialog(const std::function<void()>& open, const std::function<void(TDeskEditDialog*)>& inside) {
    bool stillOpen = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<TDeskEditDialog*>(QApplication::activeModalWidget());
      if (!d) return;
      inside(d);
      stillOpen = d->isVisible();
      if (stillOpen) d->close();
    });
    open();
    QCoreApplication::processEvents();
    return stillOpen;
  }

  TempDir dir;
  std::string dbPath;
  std::unique_ptr<dac::Connection> connection;
  std::vector<DialogRequest> boxes;
  bool answer = true;
  std::vector<SaveDialogRequest> saveRequests;
  QString savePath;
};

}  // namespace qvtest
