// The data module's list models under several views: a refresh that returns fewer rows while a row is
// selected, with a sort/filter proxy between, and the data module's own end.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <memory>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "dac/Query.h"
#include "shell/QueryModel.h"
#include "shell/Udb.h"

namespace {

class QueryModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qvtest::CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
    conn = dac::CreateConnection("Provider Name=SQLite;Database=" + dir.file("DB/QvInOut.db"));
    conn->Open();
    for (int i = 1; i <= 5; ++i)
      qvtest::ExecSql(conn.get(), "INSERT INTO Goods (BarCode, PluName) VALUES ('B" + std::to_string(i) +
                                      "', 'n" + std::to_string(i) + "')");
    data = std::make_unique<TDataMdl>(conn.get());
  }

  qvtest::TempDir dir;
  std::unique_ptr<dac::Connection> conn;
  std::unique_ptr<TDataMdl> data;
};

TEST_F(QueryModelTest, ViewsAndAProxyFollowARefreshWithFewerRowsWhileARowIsSelected) {
  QueryModel* model = data->DsGoods;
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(model);
  proxy.sort(0, Qt::DescendingOrder);
  QTableView direct, sorted;
  direct.setModel(model);
  sorted.setModel(&proxy);

  // What the views can read when they are told: the old rows before, the new ones after.
  std::vector<std::string> seen;
  QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset,
                   [&] { seen.push_back("before:" + std::to_string(model->rowCount())); });
  QObject::connect(model, &QAbstractItemModel::modelReset,
                   [&] { seen.push_back("after:" + std::to_string(model->rowCount())); });

  dac::Query& q = data->UniGoods;
  q.Open();
  ASSERT_EQ(model->rowCount(), 5);
  ASSERT_EQ(proxy.rowCount(), 5);
  direct.selectionModel()->setCurrentIndex(model->index(4, 1), QItemSelectionModel::ClearAndSelect);
  sorted.selectionModel()->setCurrentIndex(proxy.index(4, 1), QItemSelectionModel::ClearAndSelect);
  direct.scrollTo(model->index(4, 1));
  q.SetRecNo(4);

  qvtest::ExecSql(conn.get(), "DELETE FROM Goods WHERE BarCode IN ('B2', 'B4', 'B5')");
  q.Refresh();
  EXPECT_EQ(seen, (std::vector<std::string>{"before:0", "after:5", "before:5", "after:2"}));
  EXPECT_EQ(model->rowCount(), 2);
  EXPECT_EQ(proxy.rowCount(), 2);
  EXPECT_EQ(q.RecNo(), 1);  // the cursor keeps its row number within the rows left
  EXPECT_FALSE(direct.selectionModel()->hasSelection());
  EXPECT_FALSE(sorted.selectionModel()->hasSelection());
  const int barCode = q.Data().FieldIndex("BarCode");
  EXPECT_EQ(proxy.data(proxy.index(0, barCode)).toString(), "B3");
  EXPECT_EQ(model->text(1, "BarCode"), "B3");

  direct.selectionModel()->setCurrentIndex(model->index(1, 1), QItemSelectionModel::ClearAndSelect);
  q.Close();
  EXPECT_EQ(seen.back(), "after:0");
  EXPECT_EQ(proxy.rowCount(), 0);
  EXPECT_EQ(proxy.columnCount(), 0);

  // A failed run on an open list closes it in one reset.
  q.Open();
  seen.clear();
  q.SetParam("unused", "x");
  qvtest::ExecSql(conn.get(), "DROP TABLE Goods");
  EXPECT_THROW(q.Refresh(), dac::DacError);
  EXPECT_EQ(seen, (std::vector<std::string>{"before:2", "after:0"}));
}

TEST_F(QueryModelTest, TheDataModuleEndsWithItsListsOpenAndViewed) {
  QTableView view;
  view.setModel(data->DsGoods);
  QSortFilterProxyModel proxy;
  proxy.setSourceModel(data->DsVendor);
  data->UniGoods.Open();
  data->UniVendor.Open();
  data.reset();  // the models leave their queries before the queries go
  EXPECT_EQ(view.model(), nullptr);
  EXPECT_EQ(proxy.sourceModel(), nullptr);
}

}  // namespace
