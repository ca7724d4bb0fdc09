/*
 * Turns download replies into database rows through a table of KindLayout entries, one per
 * download kind. Each entry gives the kind's table, columns, presence keys and how each column's
 * value is taken from a reply row. ReadDownloadReply classifies the reply and points at its
 * goodsdetail array. PlanDownloadRow turns one element into a presence query and an insert, and
 * StorePlannedRow runs the query and inserts only when it finds nothing. StoreDownloadRows stops
 * at the first failure, while StoreLegacyRows reports each row through callbacks and goes on.
 */
#include "shell/CloudDownload.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "core/CommonRoutines.h"
#include "dac/Transaction.h"

namespace cloud {

namespace {

enum class Source {
  Text,         // the member of the column's name (or `member`), as text
  Fixed,        // the kind's fixed text
  Counts,       // a number; absent or null 0; anything else no number is an error
  LegacyCounts  // text (absent "0") converted; 0 when it does not convert
};

struct Column {
  const char* name;
  Source source = Source::Text;
  const char* member = nullptr;  // when it differs from name
};

struct KindLayout {
  const char* table;
  std::vector<Column> columns;
  std::vector<const char*> keys;    // presence test: columns compared exactly
  const char* fixed = "";           // BillType
  const char* skipEmpty = nullptr;  // older download: member whose trimmed emptiness skips the row
};

// The bill kinds share this column list; only the party columns and the Counts rule differ.
// Linenumber is read from the member "id".
std::vector<Column> BillColumns(const char* partyCode, const char* partyName, Source counts) {
  return {{"BillNo"},
          {"BillType", Source::Fixed},
          {"LrDate"},
          {"LrTime"},
          {partyCode},
          {partyName},
          {"BarCode"},
          {"PluName"},
          {"Spec"},
          {"Unit"},
          {"Remark"},
          {"Counts", counts},
          {"Linenumber", Source::Text, "id"}};
}

// Kinds 0 to 4 serve the newer download and 10 to 13 the older one; any other kind gives nullptr,
// which PlanDownloadRow rejects.
const KindLayout* Layout(int kind) {
  static const KindLayout kIn{"InBill",
                              BillColumns("VendorCode", "VendorName", Source::Counts),
                              {"BarCode", "LrDate", "LrTime"},
                              "入库"};
  static const KindLayout kOut{"OutBill",
                               BillColumns("CustCode", "CustName", Source::Counts),
                               {"BarCode", "LrDate", "LrTime"},
                               "出库"};
  static const KindLayout kVendor{
      "vendor", {{"VendorCode"}, {"VendorName"}, {"Tel"}, {"Remark"}, {"Address"}}, {"VendorCode"}};
  static const KindLayout kCustomer{
      "Customer", {{"CustCode"}, {"CustName"}, {"Tel"}, {"Remark"}, {"Address"}}, {"CustCode"}};
  // A Goods row counts as present when both PluName and BarCode match; "remark" is filled from the
  // member "Remark".
  static const KindLayout kGoods{"Goods",
                                 {{"PluCode"},
                                  {"BarCode"},
                                  {"PluName"},
                                  {"Spec"},
                                  {"Unit"},
                                  {"GCount"},
                                  {"remark", Source::Text, "Remark"}},
                                 {"PluName", "BarCode"}};
  static const KindLayout kLegacyIn{"InBill",
                                    BillColumns("VendorCode", "VendorName", Source::LegacyCounts),
                                    {"BarCode", "LrDate", "LrTime"},
                                    "入库",
                                    "BarCode"};
  static const KindLayout kLegacyOut{"OutBill",
                                     BillColumns("CustCode", "CustName", Source::LegacyCounts),
                                     {"BarCode", "LrDate", "LrTime"},
                                     "出库",
                                     "BarCode"};
  // The older vendor and customer replies name the address member "Adress"; their rows are skipped
  // when the code is blank.
  static const KindLayout kLegacyVendor{
      "vendor",
      {{"VendorCode"}, {"VendorName"}, {"Tel"}, {"Remark"}, {"Address", Source::Text, "Adress"}},
      {"VendorCode"},
      "",
      "VendorCode"};
  static const KindLayout kLegacyCustomer{
      "Customer",
      {{"CustCode"}, {"CustName"}, {"Tel"}, {"Remark"}, {"Address", Source::Text, "Adress"}},
      {"CustCode"},
      "",
      "CustCode"};
  switch (kind) {
    case 0:
      return &kIn;
    case 1:
      return &kOut;
    case 2:
      return &kVendor;
    case 3:
      return &kCustomer;
    case 4:
      return &kGoods;
    case 10:
      return &kLegacyIn;
    case 11:
      return &kLegacyOut;
    case 12:
      return &kLegacyVendor;
    case 13:
      return &kLegacyCustomer;
  }
  return nullptr;
}

dac::Value CountsValue(const rapidjson::Value& row) {
  auto it = row.FindMember("Counts");
  // Absent or null counts store 0.0; a boolean, array or object fails the row.
  if (it == row.MemberEnd() || it->value.IsNull()) return dac::Value::Float(0);
  double v = 0;
  // Numbers arrive as their text, so a number and a numeric text read alike.
  if (!it->value.IsString() ||
      !ParseDecimal(std::string(it->value.GetString(), it->value.GetStringLength()), v))
    throw DownloadRowError("Counts is no number");
  return dac::Value::Float(v);
}

dac::Value LegacyCountsValue(const rapidjson::Value& row) {
  double v = 0;
  // Never fails: booleans read as "true" or "false" and blank text do not convert, and both become
  // 0.
  if (!ParseDecimal(MemberText(row, "Counts", "0"), v)) v = 0;
  return dac::Value::Float(v);
}

void BindAll(dac::Query& query, const std::string& sql,
             const std::vector<std::pair<std::string, dac::Value>>& params) {
  query.Close();
  query.SetSQL(sql);
  for (const auto& [name, value] : params) query.SetParam(name, value);
}

}  // namespace

bool ParseDecimal(const std::string& text, double& value) {
  std::string t = TrimText(text);
  if (t.empty()) return false;
  // The character check rejects forms strtod would otherwise accept, such as "inf", "nan" and hex
  // like "0x1A".
  for (char c : t)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return false;
  // strtod only sets errno, so it is cleared first to tell this call's overflow apart from an
  // older error.
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole trimmed text must be consumed: "1-2" stops at the '-' and fails, and "1e400"
  // overflows with ERANGE and fails.
  if (end != t.c_str() + t.size() || errno == ERANGE || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Linenumber is always sent empty; the mark travels as Timestamp and the kind as ID.
std::vector<std::string> Download2026Fields(const CloudUser& user, const std::string& mark, int kind) {
  return {ConstField("appid", CloudAppId),    Field("usercode", user.usercode),
          Field("username", user.username),   Field("mastermobile", user.mastermobile),
          Field("submobile", user.submobile), Field("Linenumber", ""),
          Field("Timestamp", mark),           ConstField("ID", std::to_string(kind))};
}

// Unlike Timestamp in the newer fields, LastSyncTime is sent untrimmed.
std::vector<std::string> LegacyDownloadFields(const CloudUser& user, int kind,
                                              const std::string& lastSyncTime) {
  return {ConstField("appid", CloudAppId),        Field("usercode", user.usercode),
          Field("username", user.username),       Field("mastermobile", user.mastermobile),
          Field("submobile", user.submobile),     Field("Linenumber", ""),
          ConstField("ID", std::to_string(kind)), ConstField("LastSyncTime", lastSyncTime)};
}

std::string DownloadProgressText(int kind) {
  switch (kind) {
    case 0:
      return "入库数据开始同步";
    case 1:
      return "出库数据开始同步";
    case 2:
      return "供应商数据开始同步";
    case 3:
      return "客户数据 开始同步";
    case 4:
      return "商品数据 开始同步";
  }
  return "";
}

// code is read before the array check, so a NoArray reply still carries it; msg is read only when
// the array exists.
DownloadReply ReadDownloadReply(const std::string& text) {
  DownloadReply reply;
  if (!ParseCloudObject(text, reply.doc)) return reply;
  reply.code = MemberText(reply.doc, "code", "");
  auto it = reply.doc.FindMember("goodsdetail");
  if (it == reply.doc.MemberEnd() || !it->value.IsArray()) {
    reply.status = DownloadReply::Status::NoArray;
    return reply;
  }
  // rows points into doc, so it is valid only as long as this reply's doc is.
  reply.rows = &it->value;
  reply.msg = MemberText(reply.doc, "msg", "请求失败");
  reply.status = reply.code == "1" ? DownloadReply::Status::Success : DownloadReply::Status::NotSuccess;
  return reply;
}

RowStatements PlanDownloadRow(int kind, const rapidjson::Value& row) {
  const KindLayout* layout = Layout(kind);
  if (!layout) throw DownloadRowError("unknown download kind " + std::to_string(kind));
  if (!row.IsObject()) throw DownloadRowError("goodsdetail element is no object");
  RowStatements plan;
  // Only the older kinds set skipEmpty; a row whose key member is absent or blank yields a plan
  // with no SQL.
  if (layout->skipEmpty && TrimText(MemberText(row, layout->skipEmpty)).empty()) {
    plan.skip = true;
    return plan;
  }
  std::string names, values;
  for (const Column& col : layout->columns) {
    dac::Value value;
    switch (col.source) {
      case Source::Text:
        value = dac::Value::Text(MemberText(row, col.member ? col.member : col.name));
        break;
      case Source::Fixed:
        value = dac::Value::Text(layout->fixed);
        break;
      case Source::Counts:
        value = CountsValue(row);
        break;
      case Source::LegacyCounts:
        value = LegacyCountsValue(row);
        break;
    }
    // Names and placeholders use the column name, not the member it was read from, so both lists
    // stay in column order.
    names += (names.empty() ? "" : ", ") + std::string(col.name);
    values += (values.empty() ? ":" : ", :") + std::string(col.name);
    plan.insertParams.emplace_back(col.name, value);
    // Presence parameters follow column order and reuse the inserted values, so the test compares
    // exactly what would be written.
    for (const char* key : layout->keys)
      if (std::string(key) == col.name) plan.existsParams.emplace_back(col.name, value);
  }
  plan.insertSql = std::string("insert into ") + layout->table + " (" + names + ") values (" + values + ")";
  // For kind 4 the columns put BarCode before PluName, so the test reads "select 1 from Goods
  // where BarCode = :BarCode and PluName = :PluName".
  plan.existsSql = std::string("select 1 from ") + layout->table + " where ";
  for (size_t i = 0; i < plan.existsParams.size(); ++i)
    plan.existsSql += (i ? " and " : "") + plan.existsParams[i].first + " = :" + plan.existsParams[i].first;
  return plan;
}

bool StorePlannedRow(const RowStatements& plan, dac::Query& probe, dac::Query& writer) {
  {
    dac::QueryScope scope(probe);
    BindAll(probe, plan.existsSql, plan.existsParams);
    probe.Open();
    if (!probe.Eof()) return false;
  }
  dac::QueryScope scope(writer);
  BindAll(writer, plan.insertSql, plan.insertParams);
  writer.ExecSQL();
  return true;
}

void StoreDownloadRows(int kind, const rapidjson::Value& rows, dac::Query& probe, dac::Query& writer) {
  // Whether a row was inserted or already present is ignored; the first exception from planning or
  // storing leaves the loop with the remaining rows unhandled.
  for (const auto& row : rows.GetArray()) StorePlannedRow(PlanDownloadRow(kind, row), probe, writer);
}

bool StoreLegacyRows(int kind, const rapidjson::Value& rows, dac::Query& probe, dac::Query& writer,
                     const std::function<void(size_t, bool)>& onRow,
                     const std::function<void(const std::string&)>& onError) {
  size_t index = 0;
  for (const auto& row : rows.GetArray()) {
    RowStatements plan;
    try {
      plan = PlanDownloadRow(kind, row);
    } catch (const DownloadRowError&) {
      return false;
    }
    if (!plan.skip) {
      // Starts true, so a failed store is reported to onRow as not present, after onError.
      bool notPresent = true;
      try {
        notPresent = StorePlannedRow(plan, probe, writer);
      } catch (const std::exception& e) {
        onError(e.what());
      }
      onRow(index, notPresent);
    }
    // Counted for skipped rows too, so index is always the element's position in the array.
    ++index;
  }
  return true;
}

}  // namespace cloud
