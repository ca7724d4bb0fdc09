/*
 * Fetches, deletes and clears rows of a named table through the data module's shared query UQyVx.
 * Every method reuses that one query, so a row from RowById lasts only until the next call.
 */
#include "dac/Transaction.h"
#include "shell/Udb.h"

const dac::Query* TDataMdl::RowById(const std::string& table, const std::string& id) {
  dac::Query& q = UQyVx;
  q.Close();
  q.SetSQL("select * from " + table + " where id=:id");
  q.SetParam("id", id);
  q.Open();
  if (q.RecordCount() == 0) return nullptr;
  q.First();
  // The returned pointer is the shared query itself, positioned on the first row.
  return &q;
}

void TDataMdl::DeleteRenumbered(const std::string& table, const std::string& id) {
  dac::Query& q = UQyVx;
  q.SetSQL("delete from " + table + " where id=:id");
  q.SetParam("id", id);
  q.ExecSQL();
  // Only after a row went: renumbering otherwise shifts the ids of rows nobody chose.
  if (q.RowsAffected() > 0) {
    // Closes the gap in the ids: deleting id 3 from ids 1 to 5 turns 4 and 5 into 3 and 4.
    q.SetSQL("update " + table + " set id=id-1 where id>:id");
    q.SetParam("id", id);
    q.ExecSQL();
  }
}

void TDataMdl::DeleteAll(const std::string& table) {
  dac::Query& q = UQyVx;
  q.SetSQL("delete from " + table);
  q.ExecSQL();
}

void TDataMdl::ClearTables(const std::vector<std::string>& tables) {
  dac::QueryScope scope(UQyVx);
  dac::Connection* connection = UQyVx.GetConnection();
  if (!connection) throw dac::DacError("本地数据库未打开");
  dac::Transaction transaction(*connection);
  for (const std::string& name : tables) {
    scope->SetSQL("DELETE FROM " + name);
    scope->ExecSQL();
  }
  // Reached only when every delete ran; an exception from any delete leaves the loop before this
  // commit.
  transaction.Commit();
}
