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

// Bytes that JsonEscape or the app's "&"/"%" step change; most values hold none and go out as they are.
struct SpecialBytes {
  bool is[256] = {};
  SpecialBytes() {
    for (unsigned char c : std::string_view("\"\\\b\t\n\f\r&%")) is[c] = true;
  }
};

// A value as a JSON string's inside, and then for the app: "&" to "%26", then "%" to "%%".
void AppendValue(std::string& out, std::string_view v) {
  static const SpecialBytes special;
  if (std::none_of(v.begin(), v.end(), [](char c) { return special.is[static_cast<unsigned char>(c)]; })) {
    out.append(v);
    return;
  }
  for (char c : JsonEscape(v)) {
    if (c == '&')
      out += "%%26";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
}

// One row object; value(i) gives the i-th member's value.
template <class ValueOf>
void AppendRow(std::string& json, const DownloadKind& kind, bool first, ValueOf value) {
  json += first ? "{" : ",{";
  for (size_t i = 0; i < kind.members.size(); ++i) {
    if (i) json += ',';
    json += '"';
    json += kind.members[i];
    json += "\":\"";
    AppendValue(json, value(i));
    json += '"';
  }
  json += '}';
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
  for (size_t r = 0; r < rows.size(); ++r)
    AppendRow(json, kind, r == 0, [&](size_t i) {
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
  size_t from = 0;
  for (size_t r = 0; r < count; ++r) {
    const size_t* end = &rows.ends[r * columns];
    AppendRow(json, kind, r == 0, [&](size_t i) {
      const size_t start = i ? end[i - 1] : from;
      return std::string_view(rows.texts).substr(start, end[i] - start);
    });
    from = end[columns - 1];
  }
  json += "]}";
  return json;
}

}  // namespace scan
