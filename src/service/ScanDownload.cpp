#include "service/ScanDownload.h"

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

// A value as a JSON string's inside, and then for the app: "&" to "%26", then "%" to "%%".
void AppendValue(std::string& out, const std::string& v) {
  for (char c : JsonEscape(v)) {
    if (c == '&')
      out += "%%26";
    else if (c == '%')
      out += "%%";
    else
      out += c;
  }
}

}  // namespace

std::string DownloadReply(const DownloadKind& kind, const std::vector<std::vector<std::string>>& rows) {
  size_t size = 32;
  for (const auto& row : rows)
    for (const auto& v : row) size += v.size() + 24;
  std::string json;
  json.reserve(size + size / 8);
  json += "{\"code\":\"1\",\"goodsdetail\":[";
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) json += ',';
    json += '{';
    for (size_t i = 0; i < kind.members.size(); ++i) {
      if (i) json += ',';
      json += '"';
      json += kind.members[i];
      json += "\":\"";
      if (i < rows[r].size()) AppendValue(json, rows[r][i]);
      json += '"';
    }
    json += '}';
  }
  json += "]}";
  return json;
}

}  // namespace scan
