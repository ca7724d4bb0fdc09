#include "service/ScanUpload.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include <charconv>
#include <string_view>
#include <unordered_set>

namespace scan {

namespace {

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

std::vector<std::string> InsertParamNames(const UploadKind& kind) {
  std::vector<std::string> names;
  for (const char* c : kind.columns) names.emplace_back(c);
  return names;
}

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
  std::string sql = std::string("INSERT INTO ") + kind.table + " (" + cols + ") SELECT " + values;
  if (!kind.duplicateKey.empty()) {
    sql += std::string(" WHERE NOT EXISTS (SELECT 1 FROM ") + kind.table + " WHERE ";
    for (size_t i = 0; i < kind.duplicateKey.size(); ++i) {
      if (i) sql += " AND ";
      sql += std::string(kind.duplicateKey[i]) + " = :" + kind.duplicateKey[i];
    }
    sql += ")";
  }
  return sql;
}

namespace {

// Index of a key member in a line's values (the values follow the insert's line columns).
size_t ValueIndex(const UploadKind& kind, const char* member) {
  const size_t lead = kind.hasBillColumns ? (kind.usesLineBillNo ? 1 : 0) : 0;
  for (size_t i = 0; i < kind.members.size(); ++i)
    if (std::string_view(kind.members[i]) == member) return lead + i;
  return 0;
}

void AppendJsonString(std::string& out, const std::string& s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string BatchInsertSql(const UploadKind& kind) {
  std::string cols, exprs;
  size_t value = 0;
  for (size_t i = 0; i < kind.columns.size(); ++i) {
    if (i) {
      cols += ", ";
      exprs += ", ";
    }
    cols += kind.columns[i];
    if (kind.hasBillColumns && i == 0 && !kind.usesLineBillNo)
      exprs += ":BillNo";
    else if (kind.hasBillColumns && i == 1)
      exprs += ":BillType";
    else
      exprs += "json_extract(l.value, '$[" + std::to_string(value++) + "]')";
  }
  std::string sql = std::string("INSERT INTO ") + kind.table + " (" + cols + ") SELECT " + exprs +
                    " FROM json_each(:Lines) AS l";
  if (!kind.duplicateKey.empty()) {
    sql += std::string(" WHERE NOT EXISTS (SELECT 1 FROM ") + kind.table + " WHERE ";
    for (size_t i = 0; i < kind.duplicateKey.size(); ++i) {
      if (i) sql += " AND ";
      sql += std::string(kind.duplicateKey[i]) + " = json_extract(l.value, '$[" +
             std::to_string(ValueIndex(kind, kind.duplicateKey[i])) + "]')";
    }
    sql += ")";
  }
  return sql;
}

std::string LinesJson(const std::vector<std::vector<std::string>>& lines) {
  std::string out = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += ',';
    out += '[';
    for (size_t k = 0; k < lines[i].size(); ++k) {
      if (k) out += ',';
      AppendJsonString(out, lines[i][k]);
    }
    out += ']';
  }
  out += ']';
  return out;
}

std::vector<std::vector<std::string>> DropRepeatedKeys(const UploadKind& kind,
                                                       std::vector<std::vector<std::string>> lines) {
  if (kind.duplicateKey.empty()) return lines;
  std::vector<size_t> keyIndex;
  for (const char* k : kind.duplicateKey) keyIndex.push_back(ValueIndex(kind, k));
  std::unordered_set<std::string> seen;
  seen.reserve(lines.size() * 2);
  std::vector<std::vector<std::string>> kept;
  kept.reserve(lines.size());
  for (auto& line : lines) {
    std::string key;
    for (size_t i : keyIndex) {  // length-prefixed, so no two keys run together
      key += std::to_string(line[i].size());
      key += ':';
      key += line[i];
    }
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(line));
  }
  return kept;
}

ParsedUpload ParseUpload(const std::string& trimmedJs, const UploadKind& kind) {
  if (trimmedJs.size() > kMaxUploadBytes)
    throw UploadError("The upload is too large: at most " + std::to_string(kMaxUploadBytes) + " bytes");

  rapidjson::Document doc;
  // Iterative parsing: a deeply nested text must not exhaust the request thread's stack.
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(trimmedJs.data(),
                                                                                    trimmedJs.size());
  if (doc.HasParseError())
    throw UploadError(std::string("Js is not valid JSON: ") +
                      rapidjson::GetParseError_En(doc.GetParseError()) + " (offset " +
                      std::to_string(doc.GetErrorOffset()) + ")");
  if (!doc.IsObject()) throw UploadError("Js is not a JSON object");

  ParsedUpload out;
  out.hasMembers = doc.MemberCount() > 0;
  if (!out.hasMembers) return out;

  if (kind.billTypeRequired && !doc.HasMember("BillType")) throw UploadError("Js has no member \"BillType\"");
  auto detail = doc.FindMember("goodsdetail");
  if (detail == doc.MemberEnd() || !detail->value.IsArray())
    throw UploadError("Js has no array \"goodsdetail\"");
  const auto& array = detail->value;
  if (array.Size() > kMaxUploadLines)
    throw UploadError("The upload is too large: at most " + std::to_string(kMaxUploadLines) + " lines");

  const auto extra = ExtraRequiredMembers(kind);
  out.lines.reserve(array.Size());
  for (rapidjson::SizeType i = 0; i < array.Size(); ++i) {
    const auto& line = array[i];
    if (!line.IsObject()) {
      out.lineError = LinePrefix(i) + " is not an object";
      return out;
    }
    std::vector<std::string> values;
    values.reserve(kind.members.size());
    auto read = [&](const char* name, bool keep) {
      auto m = line.FindMember(name);
      if (m == line.MemberEnd()) {
        if (kind.strictMembers) {
          out.lineError = LinePrefix(i) + " has no member \"" + name + "\"";
          return false;
        }
        if (keep) values.emplace_back();
        return true;
      }
      const auto& v = m->value;
      if (v.IsString()) {  // numbers too, kept as their digits
        if (keep) values.emplace_back(v.GetString(), v.GetStringLength());
      } else if (v.IsNull()) {
        if (keep) values.emplace_back();
      } else {
        out.lineError =
            "Member \"" + std::string(name) + "\" of " + LinePrefix(i) + " is not a text or number";
        return false;
      }
      return true;
    };
    if (kind.usesLineBillNo && !read("UpBillNo", true)) return out;
    for (const char* e : extra)
      if (!read(e, false)) return out;
    for (const char* name : kind.members)
      if (!read(name, true)) return out;
    out.lines.push_back(std::move(values));
  }
  return out;
}

std::string DecodeAmpersands(const std::string& js) {
  std::string out;
  out.reserve(js.size());
  size_t from = 0;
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
  if (b != e && *b == '+') ++b;
  if (b == e) return std::nullopt;
  int32_t v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  if (ec != std::errc() || ptr != e) return std::nullopt;
  return v;
}

std::string NotAnIntegerMessage(const std::string& text) {
  return "'" + text + "' is not a valid integer value";
}

std::string NewScanBillNoAt(const LocalDateTime& t, int digit1, int digit2) {
  std::string s = FormatLocalDateTime("mmsszzz", t);
  if (s.size() > 6) s = s.substr(s.size() - 6);
  s += static_cast<char>('0' + digit1 % 10);
  s += static_cast<char>('0' + digit2 % 10);
  return s;
}

std::string StockTakeBillNoAt(const LocalDateTime& t, int digit1, int digit2) {
  return FormatLocalDateTime("yyyymmdd", t) + NewScanBillNoAt(t, digit1, digit2);
}

}  // namespace scan
