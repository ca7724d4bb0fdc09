// What the scanning app's uploads mean, apart from sockets and the database: the line members each
// Requesttype reads, the table and columns it writes, the duplicate test, the reading of the `Js` text into
// lines, and the stock-take bill number. The scan store (ScanStore.h) runs the statements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CommonRoutines.h"

namespace scan {

// Limits on one upload; a larger one is refused before anything is stored.
inline constexpr size_t kMaxUploadBytes = 64u * 1024u * 1024u;
inline constexpr size_t kMaxUploadLines = 200000;

// One Requesttype: which members a line holds and where they go.
struct UploadKind {
  int requestType;
  const char* table;
  // Line members read, in the order of the insert's value columns that come from the line.
  std::vector<const char*> members;
  // Columns of the insert, in order; a leading "BillNo"/"BillType" pair is filled by the handler.
  std::vector<const char*> columns;
  bool hasBillColumns;                    // BillNo and BillType lead the column list
  const char* billType;                   // text of BillType for bill lines
  std::vector<const char*> duplicateKey;  // members compared with the columns of the same name; empty: none
  bool strictMembers;                     // every member must be present (3, 5, 6, 7)
  bool billTypeRequired;                  // the upload object must hold "BillType"
  bool usesLineBillNo;  // BillNo is the line's "UpBillNo" (1, 2); else the request's stock-take number
};

// The upload kind of a Requesttype, or nullptr for one that uploads nothing.
const UploadKind* FindUploadKind(int64_t requestType);

// The INSERT of one line of a kind, a plain one-row INSERT ... VALUES. Parameters are named after the
// columns (":BarCode"), in column order: the n-th column is the n-th parameter.
std::string InsertSql(const UploadKind& kind);
// The duplicate test of one line: a query of the key columns ("SELECT 1 FROM InBill WHERE BarCode =
// :BarCode AND ..."), one seek of the table's index on them; empty for a kind without the test. Its n-th
// parameter is the column DuplicateKeyColumns(kind)[n - 1] of the insert.
std::string DuplicateTestSql(const UploadKind& kind);
std::vector<size_t> DuplicateKeyColumns(const UploadKind& kind);

// A failure of the upload text itself, before any line is stored.
class UploadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lines of one upload, read on the request thread.
struct ParsedUpload {
  bool hasMembers = false;                      // the upload object has at least one member
  std::vector<std::vector<std::string>> lines;  // member values in the order of the kind's members
};

// Reads the trimmed `Js` text for a kind. Throws UploadError when the text is no JSON object, is too
// large, lacks the array "goodsdetail" (when the object has members), lacks a required "BillType" or holds
// a line that cannot be read.
ParsedUpload ParseUpload(const std::string& trimmedJs, const UploadKind& kind);

// Every "%26" replaced by "&".
std::string DecodeAmpersands(const std::string& js);

// A whole number in Integer range: optional blanks around it, optional sign, decimal digits.
std::optional<int32_t> ParseWholeNumber(const std::string& text);

// The failure text of a Requesttype that is no whole number.
std::string NotAnIntegerMessage(const std::string& text);

// "mmsszzz" of t (mm is the month there), its last six characters, then the two digits.
std::string NewScanBillNoAt(const LocalDateTime& t, int digit1, int digit2);
// "yyyymmdd" of t followed by NewScanBillNoAt: the 16-character stock-take bill number.
std::string StockTakeBillNoAt(const LocalDateTime& t, int digit1, int digit2);

}  // namespace scan
