// The download's pieces: the request fields of InOutdown2026 and the older InOutdown, the reading of a reply
// envelope, and the storing of reply rows (presence test, then insert) for each kind. The run itself
// (thread, labels, messages) lives with the main window.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dac/Query.h"
#include "shell/CloudClient.h"

namespace cloud {

inline constexpr char kDownloadFallbackMark[] = "1672502400000";
inline constexpr char kLegacyFallbackMark[] = "2000-01-01 00:00:00";
inline constexpr int kDownloadKinds = 5;                 // kinds 0 to 4
inline constexpr int kLegacyKinds[] = {10, 11, 12, 13};  // the older download

// A reply row that cannot be stored: not an object, or a "Counts" that is no number.
class DownloadRowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::vector<std::string> Download2026Fields(const CloudUser& user, const std::string& mark, int kind);
std::vector<std::string> LegacyDownloadFields(const CloudUser& user, int kind,
                                              const std::string& lastSyncTime);
// The progress text of LblSycn for kinds 0 to 4.
std::string DownloadProgressText(int kind);

// What a download reply says.
struct DownloadReply {
  enum class Status {
    Invalid,     // empty, not a JSON object, or an object without members
    NoArray,     // "goodsdetail" absent, null or no array
    NotSuccess,  // "code" is not "1"
    Success,
  };
  Status status = Status::Invalid;
  std::string code;
  std::string msg;  // "msg", or "请求失败" when absent
  rapidjson::Document doc;
  const rapidjson::Value* rows = nullptr;  // the "goodsdetail" array, inside doc
};
DownloadReply ReadDownloadReply(const std::string& text);

// The statements that store one reply row.
struct RowStatements {
  bool skip = false;  // older download: the row's key is empty
  std::string existsSql;
  std::vector<std::pair<std::string, dac::Value>> existsParams;
  std::string insertSql;
  std::vector<std::pair<std::string, dac::Value>> insertParams;
};
// For kinds 0 to 4 and 10 to 13; throws DownloadRowError.
RowStatements PlanDownloadRow(int kind, const rapidjson::Value& row);

// Presence test and insert of one planned row on the scratch queries; true when it was stored.
bool StorePlannedRow(const RowStatements& plan, dac::Query& probe, dac::Query& writer);

// Stores the rows of a successful reply of kinds 0 to 4 that are not present yet; throws on the first
// failure (DownloadRowError, dac::DacError).
void StoreDownloadRows(int kind, const rapidjson::Value& rows, dac::Query& probe, dac::Query& writer);

// The older download: each row on its own. onError gets the database's text of a failed row, onRow the
// index of every row that was handled (stored: true, present: false, failed: true). False when an element
// is no object, which ends the run.
bool StoreLegacyRows(int kind, const rapidjson::Value& rows, dac::Query& probe, dac::Query& writer,
                     const std::function<void(size_t index, bool notPresent)>& onRow,
                     const std::function<void(const std::string& error)>& onError);

// A decimal number in text form, as a whole text (blanks around it allowed).
bool ParseDecimal(const std::string& text, double& value);

}  // namespace cloud
