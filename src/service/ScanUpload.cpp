/*
 * A fixed table of upload kinds, keyed by request type, drives everything here. FindUploadKind
 * picks a kind, and InsertSql, DuplicateTestSql and DuplicateKeyColumns turn its columns and key
 * into statements. ParseUpload reads the Js text into one string vector per line, in the kind's
 * member order, so each vector lines up with the insert's columns that come from the line. The
 * remaining helpers decode "%26", read a request type as an integer and build bill numbers from a
 * time.
 */
#include "service/ScanUpload.h"

#include <rapidjson/document.h>

#include <charconv>
#include <string_view>

#include "service/ClientJson.h"

namespace scan {

namespace {

// A function-local static built on the first call; FindUploadKind hands out pointers into it, and
// they stay valid for the rest of the program.
const std::vector<UploadKind>& Kinds() {
  static const std::vector<UploadKind> kinds = {
      {1,
       "InBill",
       {"LrDate", "LrTime", "VendorCode", "VendorName", "BarCode", "PluName", "Spec", "Unit", "Remark",
        "Counts"},
       {"BillNo", "BillType", "LrDate", "LrTime", "VendorCode", "VendorName", "BarCode", "PluName", "Spec",
        "Unit", "Remark", "Counts"},
       true,
       "入库",
       {"BarCode", "LrDate", "LrTime"},
       false,
       false,
       true},
      {2,
       "OutBill",
       {"LrDate", "LrTime", "CustCode", "CustName", "BarCode", "PluName", "Spec", "Unit", "Remark", "Counts"},
       {"BillNo", "BillType", "LrDate", "LrTime", "CustCode", "CustName", "BarCode", "PluName", "Spec",
        "Unit", "Remark", "Counts"},
       true,
       " 出库",
       {"BarCode", "LrDate", "LrTime"},
       false,
       false,
       true},
      {3,
       "PdBill",
       {"LrDate", "LrTime", "VendorCode", "VendorName", "BarCode", "PluName", "Spec", "Unit", "Remark",
        "Counts"},
       {"BillNo", "BillType", "LrDate", "LrTime", "VendorCode", "VendorName", "BarCode", "PluName", "Spec",
        "Unit", "Remark", "Counts"},
       true,
       " 出库",
       {},
       true,
       true,
       false},
      {5,
       "vendor",
       {"VendorCode", "VendorName", "Tel", "Address", "Remark"},
       {"VendorCode", "VendorName", "Tel", "Address", "Remark"},
       false,
       "",
       {"VendorCode"},
       true,
       true,
       false},
      {6,
       "Customer",
       {"CustCode", "CustName", "Tel", "Address", "Remark"},
       {"CustCode", "CustName", "Tel", "Address", "Remark"},
       false,
       "",
       {"CustCode"},
       true,
       true,
       false},
      {7,
       "Goods",
       {"BarCode", "PluName", "Spec", "Unit", "Jprice", "Price", "Remark"},
       {"BarCode", "PluName", "spec", "unit", "jprice", "price", "Remark"},
       false,
       "",
       {"BarCode"},
       true,
       true,
       false},
  };
  return kinds;
}

// Members a line must hold although their value is not stored ("UpBillNo" of a stock-take line).
std::vector<const char*> ExtraRequiredMembers(const UploadKind& kind) {
  // Only request type 3 checks for a member whose value it then drops.
  if (kind.requestType == 3) return {"UpBillNo"};
  return {};
}

std::string LinePrefix(size_t index) {
  return "Line " + std::to_string(index + 1) + " of \"goodsdetail\"";
}

}  // namespace

const UploadKind* FindUploadKind(int64_t requestType) {
  for (const auto& s : Kinds())
    if (s.requestType == requestType) return &s;
  return nullptr;
}

// For kind 5 this gives "INSERT INTO vendor (VendorCode, VendorName, Tel, Address, Remark) VALUES
// (:VendorCode, :VendorName, :Tel, :Address, :Remark)".
std::string InsertSql(const UploadKind& kind) {
  std::string cols, values;
  for (const char* c : kind.columns) {
    if (!cols.empty()) {
      cols += ", ";
      values += ", ";
    }
    cols += c;
    values += std::string(":") + c;
  }
  return std::string("INSERT INTO ") + kind.table + " (" + cols + ") VALUES (" + values + ")";
}

std::string DuplicateTestSql(const UploadKind& kind) {
  // Kind 3 has no key, so its caller gets "" and skips the test.
  if (kind.duplicateKey.empty()) return "";
  std::string sql = std::string("SELECT 1 FROM ") + kind.table + " WHERE ";
  for (size_t i = 0; i < kind.duplicateKey.size(); ++i) {
    if (i) sql += " AND ";
    sql += std::string(kind.duplicateKey[i]) + " = :" + kind.duplicateKey[i];
  }
  return sql + " LIMIT 1";
}

// Gives each key's position in columns, in key order. For kind 1 the key BarCode, LrDate, LrTime
// gives {6, 2, 3}, since BillNo and BillType take positions 0 and 1. A key name with no column of
// that exact spelling adds no entry.
std::vector<size_t> DuplicateKeyColumns(const UploadKind& kind) {
  std::vector<size_t> out;
  for (const char* key : kind.duplicateKey)
    for (size_t c = 0; c < kind.columns.size(); ++c)
      if (std::string_view(kind.columns[c]) == key) out.push_back(c);
  return out;
}

ParsedUpload ParseUpload(const std::string& trimmedJs, const UploadKind& kind) {
  // The size is checked before parsing, so oversized text never reaches the JSON reader.
  if (trimmedJs.size() > kMaxUploadBytes)
    throw UploadError("The upload is too large: at most " + std::to_string(kMaxUploadBytes) + " bytes");

  rapidjson::Document doc;
  if (!ParseClientJson(doc, trimmedJs))
    throw UploadError("Js is not valid JSON: " + ClientJsonErrorText(doc));
  if (!doc.IsObject()) throw UploadError("Js is not a JSON object");

  ParsedUpload out;
  out.hasMembers = doc.MemberCount() > 0;
  // An empty object "{}" ends here with no lines, so it needs neither "BillType" nor
  // "goodsdetail".
  if (!out.hasMembers) return out;

  if (kind.billTypeRequired && !doc.HasMember("BillType")) throw UploadError("Js has no member \"BillType\"");
  auto detail = doc.FindMember("goodsdetail");
  if (detail == doc.MemberEnd() || !detail->value.IsArray())
    throw UploadError("Js has no array \"goodsdetail\"");
  const auto& array = detail->value;
  // The line limit is checked before reserve, so a huge array cannot make a huge allocation.
  if (array.Size() > kMaxUploadLines)
    throw UploadError("The upload is too large: at most " + std::to_string(kMaxUploadLines) + " lines");

  const auto extra = ExtraRequiredMembers(kind);
  out.lines.reserve(array.Size());
  for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
    const auto& line = array[i];
    if (!line.IsObject()) throw UploadError(LinePrefix(i) + " is not an object");
    std::vector<std::string> values;
    values.reserve(kind.members.size());
    // keep=false only checks that the member is present. For a kept member, absence (allowed only
    // for non-strict kinds 1 and 2) and null both store "", so each value stays at its member's
    // position.
    auto read = [&](const char* name, bool keep) {
      auto m = line.FindMember(name);
      if (m == line.MemberEnd()) {
        if (kind.strictMembers) throw UploadError(LinePrefix(i) + " has no member \"" + name + "\"");
        if (keep) values.emplace_back();
        return;
      }
      const auto& v = m->value;
      if (v.IsString()) {  // numbers too, kept as their digits
        if (keep) values.emplace_back(v.GetString(), v.GetStringLength());
      } else if (v.IsNull()) {
        if (keep) values.emplace_back();
      } else {
        throw UploadError("Member \"" + std::string(name) + "\" of " + LinePrefix(i) +
                          " is not a text or number");
      }
    };
    // Order of values: UpBillNo first for kinds 1 and 2, then the members; kind 1 lines therefore
    // hold 11 values.
    if (kind.usesLineBillNo) read("UpBillNo", true);
    for (const char* e : extra) read(e, false);
    for (const char* name : kind.members) read(name, true);
    out.lines.push_back(std::move(values));
  }
  return out;
}

std::string DecodeAmpersands(const std::string& js) {
  std::string out;
  out.reserve(js.size());
  size_t from = 0;
  // The scan resumes three bytes past each match, and the output is not rescanned. For example,
  // "a%26b%2626" becomes "a&b&26".
  for (size_t at; (at = js.find("%26", from)) != std::string::npos; from = at + 3) {
    out.append(js, from, at - from);
    out += '&';
  }
  out.append(js, from, std::string::npos);
  return out;
}

std::optional<int32_t> ParseWholeNumber(const std::string& text) {
  std::string t = TrimText(text);
  const char* b = t.data();
  const char* e = b + t.size();
  // A leading '+' is skipped here because from_chars accepts only '-'. A lone "+" becomes empty
  // and is refused.
  if (b != e && *b == '+') ++b;
  if (b == e) return std::nullopt;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  // Trailing characters ("12x") or values outside int32_t both give nullopt.
  if (ec != std::errc() || ptr != e) return std::nullopt;
  return v;
}

std::string NotAnIntegerMessage(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}

std::string NewScanBillNoAt(const LocalDateTime& t, int digit1, int digit2) {
  std::string s = FormatLocalDateTime("mmsszzz", t);
  // When the formatted text is longer than six characters, only its last six are kept.
  if (s.size() > 6) s = s.substr(s.size() - 6);
  // Only the last decimal digit is used: 13 gives '3'.
  s += static_cast<char>('0' + digit1 % 10);
  s += static_cast<char>('0' + digit2 % 10);
  return s;
}

std::string StockTakeBillNoAt(const LocalDateTime& t, int digit1, int digit2) {
  // The date text comes first, then the up-to-eight characters of NewScanBillNoAt for the same
  // time.
  return FormatLocalDateTime("yyyymmdd", t) + NewScanBillNoAt(t, digit1, digit2);
}

}  // namespace scan
