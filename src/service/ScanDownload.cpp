#include "service/ScanDownload.h"

#include <algorithm>
#include <string_view>

#include "core/JsonText.h"

namespace scan {

namespace {

const std::vector<DownloadKind>& Kinds() {
  static const std::vector<DownloadKind> kinds = {
      {0, "vendor", {"VendorCode", "VendorName", "Tel", "Address", "Remark", "Linenumber"}},
      {1, "Customer", {"CustCode", "CustName", "Tel", "Address", "Remark", "Linenumber"}},
      {2,
       "Goods",
       {"PluCode", "BarCode", "PluName", "Spec", "Unit", "Vendorcode", "VendorName", "JPrice", "Price",
        "GCount", "Remark", "Linenumber"}},
      {3, "Store", {"StoreId", "StoreName", "Linenumber"}},
      {4, "staffs", {"StaffCode", "StaffName", "Linenumber"}},
  };
  return kinds;
}

}  // namespace

const DownloadKind* FindDownloadKind(int64_t downloadType) {
  for (const auto& s : Kinds())
    if (s.downloadType == downloadType) return &s;
  return nullptr;
}

std::string DownloadSql(const DownloadKind& kind) {
  std::string cols;
  for (size_t i = 0; i + 1 < kind.members.size(); ++i) {
    cols += kind.members[i];
    cols += ", ";
  }
  return "SELECT " + cols + "id FROM " + kind.table + " WHERE id > :Linenumber";
}

namespace {

// Bytes that the JSON step or the app's "&"/"%" step change; most values hold none and go out as they are.
struct SpecialBytes {
  bool is[256] = {};
  SpecialBytes() {
    for (unsigned char c : std::string_view("\"\\\b\t\n\f\r&%")) is[c] = true;
  }
};

// A value as a JSON string's inside, and then for the app: "&" to "%26", then "%" to "%%". The JSON step
// leaves both alone, so each piece between them is escaped as it stands.
void AppendValue(std::string& out, std::string_view v) {
  static const SpecialBytes special;
  const auto isSpecial = [](char c) { return special.is[static_cast<unsigned char>(c)]; };
  if (std::none_of(v.begin(), v.end(), isSpecial)) {
    out.append(v);
    return;
  }
  size_t from = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '&' && v[i] != '%') continue;
    AppendJsonEscaped(out, v.substr(from, i - from));
    out += v[i] == '&' ? "%%26" : "%%";
    from = i + 1;
  }
  AppendJsonEscaped(out, v.substr(from));
}

// The text before each member's value: {"First":" for the first member, ","Next":" for the others.
std::vector<std::string> MemberHeads(const DownloadKind& kind) {
  std::vector<std::string> heads;
  for (size_t i = 0; i < kind.members.size(); ++i)
    heads.push_back((i ? "\",\"" : "{\"") + std::string(kind.members[i]) + "\":\"");
  return heads;
}

// One row object; value(i) gives the i-th member's value.
template <class ValueOf>
void AppendRow(std::string& json, const std::vector<std::string>& heads, bool first, ValueOf value) {
  if (!first) json += ',';
  for (size_t i = 0; i < heads.size(); ++i) {
    json += heads[i];
    AppendValue(json, value(i));
  }
  json += heads.empty() ? "{}" : "\"}";
}

const char kReplyStart[] = "{\"code\":\"1\",\"goodsdetail\":[";

}  // namespace

std::string DownloadReply(const DownloadKind& kind, const std::vector<std::vector<std::string>>& rows) {
  size_t size = 32;
  for (const auto& row : rows)
    for (const auto& v : row) size += v.size() + 24;
  std::string json;
  json.reserve(size + size / 8);
  json += kReplyStart;
  const std::vector<std::string> heads = MemberHeads(kind);
  for (size_t r = 0; r < rows.size(); ++r)
    AppendRow(json, heads, r == 0, [&](size_t i) {
      return i < rows[r].size() ? std::string_view(rows[r][i]) : std::string_view();
    });
  json += "]}";
  return json;
}

std::string DownloadReply(const DownloadKind& kind, const DownloadTexts& rows) {
  const size_t columns = kind.members.size();
  size_t names = 0;
  for (const char* m : kind.members) names += std::char_traits<char>::length(m) + 6;
  const size_t count = columns ? rows.ends.size() / columns : 0;
  std::string json;
  // The values, the member names, and room for some escapes.
  json.reserve(32 + rows.texts.size() + rows.texts.size() / 16 + count * (names + 3));
  json += kReplyStart;
  const std::vector<std::string> heads = MemberHeads(kind);
  size_t from = 0;
  for (size_t r = 0; r < count; ++r) {
    const size_t* end = &rows.ends[r * columns];
    AppendRow(json, heads, r == 0, [&](size_t i) {
      const size_t start = i ? end[i - 1] : from;
      return std::string_view(rows.texts).substr(start, end[i] - start);
    });
    from = end[columns - 1];
  }
  json += "]}";
  return json;
}

}  // namespace scan
