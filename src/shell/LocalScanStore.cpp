#include "shell/LocalScanStore.h"

#include <QString>
#include <QTimer>
#include <cassert>

#include <stdexcept>

#include "dac/Query.h"
#include "dac/Transaction.h"
#include "platform/MainThread.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"

namespace {

dac::Query& ScratchQuery() {
  assert(IsMainThread());
  if (!DataMdl || !DataMdl->UQyVx.GetConnection()) throw std::runtime_error("The local database is not open");
  return DataMdl->UQyVx;
}

// The line-by-line test and insert: where one statement for all lines failed, this stores the lines before
// the failing one and fails with that line's error.
void StoreLinesOneByOne(dac::Query& q, const scan::UploadKind& kind,
                        const std::vector<std::vector<std::string>>& lines,
                        const std::string& stockTakeBillNo) {
  q.SetSQL(scan::InsertSql(kind));
  const std::vector<std::string> names = scan::InsertParamNames(kind);
  for (const auto& values : lines) {
    size_t v = 0, col = 0;
    if (kind.hasBillColumns) {
      q.SetParam(names[0], kind.usesLineBillNo ? values[v++] : stockTakeBillNo);
      q.SetParam(names[1], std::string(kind.billType));
      col = 2;
    }
    for (; col < names.size(); ++col) q.SetParam(names[col], values[v++]);
    q.ExecSQL();
  }
}

// After a failed line the lines before it stay stored, so the transaction is committed, not undone; a
// commit that fails is undone by the transaction's end.
void CommitAfterFailure(dac::Transaction& transaction) {
  try {
    transaction.Commit();
  } catch (...) {
  }
}

}  // namespace

void LocalScanStore::StoreLines(const scan::UploadKind& kind,
                                const std::vector<std::vector<std::string>>& lines,
                                const std::string& stockTakeBillNo) {
  const std::string batchSql = scan::BatchInsertSql(kind);
  const std::string linesJson = scan::LinesJson(scan::DropRepeatedKeys(kind, lines));
  RunOnMainThread([&] {
    dac::QueryScope q(ScratchQuery());
    dac::Transaction transaction(*q->GetConnection());
    try {
      try {
        q->SetSQL(batchSql);
        q->SetParam("Lines", linesJson);
        if (kind.hasBillColumns) q->SetParam("BillType", std::string(kind.billType));
        if (kind.hasBillColumns && !kind.usesLineBillNo) q->SetParam("BillNo", stockTakeBillNo);
        q->ExecSQL();
      } catch (const dac::DacError&) {
        // The failed statement stored nothing; the lines are stored one by one up to the failing one.
        StoreLinesOneByOne(*q, kind, lines, stockTakeBillNo);
      }
    } catch (...) {
      CommitAfterFailure(transaction);
      throw;
    }
    transaction.Commit();
  });
}

std::vector<std::vector<std::string>> LocalScanStore::ReadDownloadRows(const scan::DownloadKind& kind,
                                                                       int32_t lineNumber) {
  std::vector<std::vector<std::string>> out;
  RunOnMainThread([&] {
    dac::QueryScope q(ScratchQuery());
    q->SetSQL(scan::DownloadSql(kind));
    q->SetParam("Linenumber", dac::Value::Int(lineNumber));
    q->Open();
    const auto& data = q->Data();
    out.reserve(data.rows.size());
    for (const auto& row : data.rows) {
      std::vector<std::string> values;
      values.reserve(row.size());
      for (const auto& v : row) values.push_back(v.AsString());
      out.push_back(std::move(values));
    }
  });
  return out;
}

void LocalScanStore::ArmStockTakeExport(const std::string& billNo) {
  QueueOnMainThread([billNo] {
    if (!FFormSet) return;
    FFormSet->ABillNo = QString::fromStdString(billNo);
    FFormSet->TimerExpData->start();
  });
}
