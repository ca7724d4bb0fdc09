/*
 * Runs the settings, dashboard and export statements. The export fields live in two tables, exp
 * and ExpFormat, and each change here writes to one or both. Statements that return no rows go
 * through Run on UQyVx. The dashboard counters use FDGetInFo, and the export writers get the
 * scratch queries.
 */
#include <utility>
#include <vector>

#include "dac/Transaction.h"
#include "shell/ExpPdData.h"
#include "shell/Udb.h"

namespace {

// Closes first so that a query left open by an earlier read can take new SQL. Then it sets the
// statement, binds each pair in order and executes.
void Run(dac::Query& q, const std::string& sql,
         const std::vector<std::pair<std::string, dac::Value>>& params) {
  q.Close();
  q.SetSQL(sql);
  for (const auto& [name, value] : params) q.SetParam(name, value);
  q.ExecSQL();
}

}  // namespace

void TDataMdl::ReadDashboardCounts(const std::function<void(int64_t type, const dac::Value& value)>& onRow) {
  // Yields five rows, with t_type 1 to 5: the summed counts of inbill and of outbill, then the row
  // counts of goods, customer and vendor. IFNULL turns the NULL sum of an empty bill table into 0.
  static constexpr const char* kCounterQuery =
      "SELECT 1 AS t_type, IFNULL(SUM(counts),0) AS t_val FROM inbill UNION ALL SELECT 2 AS t_type, "
      "IFNULL(SUM(counts),0) AS t_val FROM outbill UNION ALL SELECT 3 AS t_type, IFNULL(COUNT(*),0) AS t_val "
      "FROM "
      "goods UNION ALL SELECT 4 AS t_type, IFNULL(COUNT(*),0) AS t_val FROM customer UNION ALL SELECT 5 AS "
      "t_type, "
      "IFNULL(COUNT(*),0) AS t_val FROM vendor";
  dac::Query& q = FDGetInFo;
  q.Close();
  q.ClearSQL();
  q.SetSQL(kCounterQuery);
  dac::QueryScope scope(q);
  q.Open();
  // onRow is called once for each row, in query order, with the type and its value.
  for (q.First(); !q.Eof(); q.Next()) onRow(q.FieldByName("t_type").AsInt64(), q.FieldByName("t_val"));
}

bool TDataMdl::LocalOpen() const {
  // Returns false when there is no connection, without calling Connected on a null pointer.
  return UQyVx.GetConnection() && UQyVx.GetConnection()->Connected();
}

void TDataMdl::AddExportField(const std::string& field, int len, const std::string& content) {
  // A field is added to both tables: exp holds its length and content, while ExpFormat holds only
  // the name. These are two separate statements.
  const dac::Value f = dac::Value::Text(field);
  Run(UQyVx,
      "insert into exp (field, len, content) values (:field, "
      ":len, :content)",
      {{"field", f}, {"len", dac::Value::Int(len)}, {"content", dac::Value::Text(content)}});
  Run(UQyVx, "insert into ExpFormat (field) values (:field)", {{"field", f}});
}

void TDataMdl::RemoveExportField(const std::string& field) {
  const dac::Value f = dac::Value::Text(field);
  Run(UQyVx, "delete from exp where field = :field", {{"field", f}});
  Run(UQyVx, "delete from ExpFormat where field = :field", {{"field", f}});
}

bool TDataMdl::ExportFieldsEmpty() {
  // Eof straight after Open means there is no row, so this returns true when exp is empty.
  dac::QueryScope q(UQyVx);
  q->Close();
  q->SetSQL("SELECT field FROM exp");
  q->Open();
  return q->Eof();
}

void TDataMdl::SetExportFieldLen(const std::string& field, int len) {
  Run(UQyVx, "update exp set len = :len where field = :field",
      {{"len", dac::Value::Int(len)}, {"field", dac::Value::Text(field)}});
}

void TDataMdl::SetExportFieldContent(const std::string& field, const std::string& content) {
  Run(UQyVx, "update exp set content = :content where field = :field",
      {{"content", dac::Value::Text(content)}, {"field", dac::Value::Text(field)}});
}

void TDataMdl::ClearLastSyncTime() {
  UQyVx.Close();
  // The statement has no WHERE clause, so every SyncTime row gets an empty string.
  UQyVx.SetSQL("update SyncTime set LastSyncTime = :LastSyncTime ");
  UQyVx.SetParam("LastSyncTime", std::string());
  UQyVx.ExecSQL();
}

std::string TDataMdl::ExportStockTake(const ExportLayout& layout, const std::string& folder,
                                      const std::string& billNo) {
  return WriteStockTakeExport(UQyVx, layout, folder, billNo);
}

void TDataMdl::ExportBillLines(const ExportLayout& layout, const BillLineSelection& selection,
                               const std::string& path) {
  // The bill-line export gets both scratch queries, while the stock-take export uses only UQyVx.
  WriteBillLineExport(UQyVx, UQyVx1, layout, selection, path);
}
