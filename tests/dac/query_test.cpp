// The query component on the SQLite provider, used as the desk and the data module use theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dac/Dac.h"
#include "dac/Query.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

namespace {

using qvtest::ErrorOf;

using dac::DacError;
using dac::Query;
using dac::Value;

// Each test gets a new schema database in a temporary directory and three vendors, V1 to V3. They
// are inserted through one Query, and SetSQL clears its parameters on each pass.
class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("DB/QvInOut.db");
    qvtest::CreateSchemaDatabase(file_);
    db_ = dac::CreateConnection("Provider Name=SQLite;Direct=True;Use Unicode=True;;Database=" + file_ +
                                ";Login Prompt=False");
    db_->Open();
    Query q(db_.get());
    for (const char* code : {"V1", "V2", "V3"}) {
      q.SetSQL("INSERT INTO vendor (VendorCode, VendorName) VALUES (:VendorCode, :VendorName)");
      q.SetParam("VendorCode", code);
      q.SetParam("VendorName", std::string("供应商") + code);
      q.ExecSQL();
    }
  }
  // Any text after FROM is accepted, so callers can add a WHERE clause.
  int64_t Count(const std::string& table) {
    Query q(db_.get(), "SELECT count(*) AS n FROM " + table);
    q.Open();
    return q.FieldByName("n").AsInt64();
  }

  qvtest::TempDir dir_;
  std::string file_;
  std::unique_ptr<dac::Connection> db_;
};

// Parameter names match without case, so skip fills :Skip. RecNo counts from zero: after the loop
// it equals RecordCount, one past the last row, so FieldByName fails there. SetRecNo(1) goes back
// to the second row, V3.
TEST_F(QueryTest, OpenReadsFieldsByNameWhileMovingThroughTheRows) {
  Query q(db_.get(), "select * from  vendor WHERE VendorCode <> :Skip ORDER BY id");
  q.SetParam("skip", "V2");
  EXPECT_FALSE(q.Active());
  EXPECT_TRUE(q.Eof());
  EXPECT_EQ(q.RecordCount(), 0);
  q.Open();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RecordCount(), 2);
  EXPECT_TRUE(q.HasField("VENDORNAME"));
  std::vector<std::string> seen;
  for (q.First(); !q.Eof(); q.Next()) seen.push_back(q.FieldByName("vendorcode").AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"V1", "V3"}));
  EXPECT_EQ(q.RecNo(), 2);
  EXPECT_EQ(ErrorOf([&] { q.FieldByName("VendorCode"); }), "Field 'VendorCode': no current record");
  q.SetRecNo(1);
  EXPECT_EQ(q.FieldByName("VendorName").AsString(), "供应商V3");
  EXPECT_EQ(q.FieldByName("id").AsInt64(), 3);
  EXPECT_EQ(ErrorOf([&] { q.FieldByName("Nope"); }), "Field 'Nope' not found");
  EXPECT_EQ(q.Data().fields.size(), 7u);
  EXPECT_EQ(q.Results().resultSets.size(), 1u);

  // The parameters stay for the next run; Open always runs the text again and starts at the first row.
  q.SetParam("Skip", "V1");
  q.Open();
  EXPECT_EQ(q.RecNo(), 0);
  EXPECT_EQ(q.FieldByName("VendorCode").AsString(), "V2");

  // SetSQL closes the query and clears the parameters.
  q.SetSQL("SELECT :Skip IS NULL AS cleared");
  EXPECT_FALSE(q.Active());
  EXPECT_TRUE(q.params().Empty());
  // With no result set loaded, a field read says not found rather than no current record.
  EXPECT_EQ(ErrorOf([&] { q.FieldByName("VendorCode"); }), "Field 'VendorCode' not found");
  q.Open();
  EXPECT_EQ(q.FieldByName("cleared").AsInt64(), 1);
  q.Close();
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.RecordCount(), 0);
  EXPECT_EQ(q.SQL(), "SELECT :Skip IS NULL AS cleared");
}

TEST_F(QueryTest, OpenOfAStatementWithoutRowsRunsItThenFails) {
  struct Case {
    std::string sql;
    int64_t rowsAffected;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO Store (storeid, storename) VALUES ('01', 'main')", 1},
      {"UPDATE vendor SET Remark = 'r'", 3},
      {"create table x(a int)", 0},
      {"DELETE FROM vendor WHERE VendorCode = 'none'", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    // Open runs the statement before it finds there are no rows, so the change stays made and
    // RowsAffected is set even though the query ends up closed. The table creation counts zero
    // rows.
    Query q(db_.get(), c.sql);
    try {
      q.Open();
      ADD_FAILURE() << "Open did not fail";
    } catch (const DacError& e) {
      // Both checks tie kNoRowsMessage to its exact text.
      EXPECT_STREQ(e.what(), dac::kNoRowsMessage);
      EXPECT_STREQ(e.what(), "SQL statement doesn't return rows");
    }
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RowsAffected(), c.rowsAffected);
  }
  // Each statement ran.
  EXPECT_EQ(Count("Store"), 1);
  EXPECT_EQ(Count("vendor WHERE Remark = 'r'"), 3);
  EXPECT_EQ(Count("x"), 0);

  // ExecSQL runs any text; a text with a query keeps its first result set open.
  Query q(db_.get(), "UPDATE Store SET storename = 'depot'; SELECT storename FROM Store; SELECT 2 AS b");
  q.ExecSQL();
  EXPECT_TRUE(q.Active());
  EXPECT_EQ(q.RowsAffected(), 1);
  EXPECT_EQ(q.FieldByName("StoreName").AsString(), "depot");
  // Only the two SELECTs leave result sets, and the UPDATE leaves none.
  EXPECT_EQ(q.Results().resultSets.size(), 2u);
  q.SetSQL("DELETE FROM Store");
  q.ExecSQL();
  // A text without rows leaves the query closed, while RowsAffected still reports the delete.
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(q.RowsAffected(), 1);
}

// SQLite's error text comes through unchanged. A Query built with no connection fails the same way
// for Open and ExecSQL, and a closed connection is refused until it is reopened.
TEST_F(QueryTest, FailuresComeAsDacErrorAndLeaveTheQueryClosed) {
  Query q(db_.get(), "SELECT * FROM vendor");
  q.Open();
  q.SetSQL("SELECT * FROM NoSuchTable");
  EXPECT_EQ(ErrorOf([&] { q.Open(); }), "no such table: NoSuchTable");
  EXPECT_FALSE(q.Active());
  EXPECT_EQ(ErrorOf([&] { q.ExecSQL(); }), "no such table: NoSuchTable");

  Query none;
  none.SetSQL("SELECT 1");
  EXPECT_EQ(ErrorOf([&] { none.Open(); }), "Query has no connection");
  EXPECT_EQ(ErrorOf([&] { none.ExecSQL(); }), "Query has no connection");
  EXPECT_EQ(none.GetConnection(), nullptr);

  Query onClosed(db_.get(), "SELECT 1");
  db_->Close();
  EXPECT_EQ(ErrorOf([&] { onClosed.Open(); }), "Connection is not opened");
  EXPECT_EQ(ErrorOf([&] { onClosed.ExecSQL(); }), "Connection is not opened");
  db_->Open();
  onClosed.Open();
  EXPECT_TRUE(onClosed.Active());
}

// Subscribe returns a distinct id, and listeners are called in subscription order each time rows
// are loaded (Open, Refresh, or an ExecSQL that opened) and each time an open query closes. The
// expected list shows a then b for each such event.
TEST_F(QueryTest, ViewsOfASharedListFollowEveryReload) {
  Query list(db_.get(), "select * from  vendor ORDER BY id");
  std::vector<std::string> events;
  int a = list.Subscribe([&] { events.push_back("a:" + std::to_string(list.RecordCount())); });
  int b = list.Subscribe([&] { events.push_back(std::string("b:") + (list.Active() ? "open" : "closed")); });
  EXPECT_NE(a, b);

  list.Open();
  list.SetRecNo(2);
  Query scratch(db_.get(), "DELETE FROM vendor WHERE id = 3");
  scratch.ExecSQL();
  list.Refresh();  // one reload; the cursor stays on its row, or the last one
  // The cursor was on the third vendor, which was just deleted, so it falls back to the last
  // remaining row, index 1.
  EXPECT_EQ(list.RecNo(), 1);
  list.Close();
  list.Close();                                   // closed already: nobody is told
  list.ExecSQL();                                 // a run that opened
  list.SetSQL("UPDATE vendor SET Remark = 'x'");  // closes
  list.ExecSQL();                                 // closed before and after: nobody is told
  list.Unsubscribe(a);
  list.SetSQL("SELECT 1 AS one");
  list.Open();
  list.Unsubscribe(b);
  list.Close();
  EXPECT_EQ(events, (std::vector<std::string>{"a:3", "b:open", "a:2", "b:open", "a:0", "b:closed", "a:2",
                                              "b:open", "a:0", "b:closed", "b:open"}));

  // A listener may unsubscribe itself while being told.
  Query q(db_.get(), "SELECT 1");
  int calls = 0;
  int self = 0;
  // self holds the id before the first call, so the listener removes itself and the second Open
  // calls nobody.
  self = q.Subscribe([&] {
    ++calls;
    q.Unsubscribe(self);
  });
  q.Open();
  q.Open();
  EXPECT_EQ(calls, 1);
}

}  // namespace
