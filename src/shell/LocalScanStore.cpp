/*
 * Implements the scanning handlers' store on the local SQLite connection. Each call builds its SQL
 * text and parameter values on the calling thread, then does only the database work inside one
 * RunOnMainThread step on the data module's connection. Uploads insert a kind's lines in one
 * transaction and skip lines whose key columns match a stored row. Downloads read one line
 * number's values as a flat text buffer with end offsets and split it into rows. Stock-take
 * exports are queued to the settings form.
 */
#include "shell/LocalScanStore.h"

#include <QString>
#include <QTimer>

#include <optional>
#include <stdexcept>
#include <string_view>

#include "dac/Query.h"
#include "dac/SqliteProvider.h"
#include "dac/Transaction.h"
#include "platform/MainThread.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"

namespace {

// Throws kLocalDatabaseNotOpen when there is no data module or it has no local connection, so no
// statement is prepared.
dac::Connection& LocalConnection() {
  if (!DataMdl || !DataMdl->LocalConnection()) throw std::runtime_error(kLocalDatabaseNotOpen);
  return *DataMdl->LocalConnection();
}

}  // namespace

void LocalScanStore::StoreLines(const scan::UploadKind& kind,
                                const std::vector<std::vector<std::string>>& lines,
                                const std::string& stockTakeBillNo) {
  // Everything but the statements is made here, on the request thread: the text, and every line's values
  // in parameter order as views into the lines, so that the main-thread step only binds and steps.
  const std::string insertSql = scan::InsertSql(kind), testSql = scan::DuplicateTestSql(kind);
  // Positions of the key columns within a line's values, bound in this order as the test
  // statement's parameters 1, 2, and so on.
  const std::vector<size_t> keys = scan::DuplicateKeyColumns(kind);
  const size_t columns = kind.columns.size();
  std::vector<std::string_view> values;
  values.reserve(lines.size() * columns);
  for (const auto& line : lines) {
    // Each line gets exactly `columns` slots from here, so line n begins at n × columns. E.g. with
    // bill columns and columns = 5, line {"B7","x","y"} gives B7, billType, x, y, "" when
    // usesLineBillNo is set, and stockTakeBillNo, billType, B7, x, y when it is not; extra values
    // are cut off.
    const size_t start = values.size();
    size_t v = 0;
    if (kind.hasBillColumns) {
      values.emplace_back(kind.usesLineBillNo && !line.empty() ? std::string_view(line[v++])
                                                               : std::string_view(stockTakeBillNo));
      values.emplace_back(kind.billType);
    }
    for (; v < line.size(); ++v) values.emplace_back(line[v]);
    values.resize(start + columns, std::string_view(""));  // a line always holds its kind's members
  }
  // The step captures by reference: the views in `values` point into `lines` and
  // `stockTakeBillNo`, so both must still be alive when it runs.
  RunOnMainThread([&] {
    dac::Connection& connection = LocalConnection();
    // A failed line undoes the whole upload: the app's failure reply means nothing was stored, and what
    // it sends again is then stored once.
    dac::Transaction transaction(connection);
    dac::SqliteStatement insert(connection, insertSql);
    std::optional<dac::SqliteStatement> test;
    if (!testSql.empty()) test.emplace(connection, testSql);
    for (size_t at = 0; at < values.size(); at += columns) {
      if (test) {
        for (size_t k = 0; k < keys.size(); ++k)
          test->BindText(static_cast<int>(k + 1), values[at + keys[k]]);
        // A line whose key columns already match a stored row is skipped, so a line repeated
        // within one upload, or sent in an earlier upload, is stored once.
        if (test->Exists()) continue;
      }
      for (size_t c = 0; c < columns; ++c) insert.BindText(static_cast<int>(c + 1), values[at + c]);
      insert.Run();
    }
    transaction.Commit();
  });
}

scan::DownloadTexts LocalScanStore::ReadDownloadTexts(const scan::DownloadKind& kind, int32_t lineNumber) {
  const std::string sql = scan::DownloadSql(kind);
  scan::DownloadTexts out;
  RunOnMainThread([&] {
    dac::SqliteStatement select(LocalConnection(), sql);
    select.BindInt(1, lineNumber);
    // Fills one concatenated text buffer and the end offset of each value, row after row.
    select.ReadTexts(out.texts, out.ends);
  });
  return out;
}

std::vector<std::vector<std::string>> LocalScanStore::ReadDownloadRows(const scan::DownloadKind& kind,
                                                                       int32_t lineNumber) {
  const scan::DownloadTexts flat = ReadDownloadTexts(kind, lineNumber);
  const size_t columns = kind.members.size();
  std::vector<std::vector<std::string>> out;
  size_t from = 0;
  // Every `columns` values open a new row, and each value is the slice between the previous end
  // and its own. E.g. columns 2, texts "ab1cd2", ends {2,3,5,6} gives {"ab","1"} and {"cd","2"}.
  for (size_t k = 0; k < flat.ends.size(); ++k) {
    if (k % columns == 0) out.emplace_back().reserve(columns);
    out.back().emplace_back(flat.texts, from, flat.ends[k] - from);
    from = flat.ends[k];
  }
  return out;
}

void LocalScanStore::ArmStockTakeExport(const std::string& billNo) {
  // billNo is copied into the queued step, which runs on the main thread; without a settings form
  // instance the bill is dropped.
  QueueOnMainThread([billNo] {
    if (!FFormSet) return;
    FFormSet->ABillNo.append(QString::fromStdString(billNo));
    // Bills are appended before the timer starts, so every bill queued before it fires is exported
    // by one timeout, in arrival order.
    FFormSet->TimerExpData->start();
  });
}
