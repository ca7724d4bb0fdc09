#include "shell/ExpPdData.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "dac/Transaction.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

// A field names a column only as a plain identifier; anything else would change what the query does.
bool IsPlainIdentifier(const std::string& s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

bool ParseInteger(const std::string& text, int64_t& value) {
  std::string t = TrimText(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    if (v > 100000000) return false;  // far beyond any width
    v = v * 10 + (t[i] - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Memo text: line breaks become CR LF, so every line of the file ends the same way.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string StockTakeDelimiter(int itemIndex, const std::string& customText) {
  switch (itemIndex) {
    case 0:
      return ",";
    case 1:
      return " ";
    case 2:
      return "?";
    case 3:
      return TrimText(customText);
    default:
      return "";
  }
}

ExpQuery BuildExpQuery(const std::vector<ExpField>& fields, const std::string& billNo) {
  ExpQuery q;
  std::string columns;
  for (const auto& f : fields) {
    if (EqualsNoCase(f.field, "Order")) continue;
    const std::string alias = "S" + std::to_string(q.widths.size() + 1);
    std::string expr;
    if (EqualsNoCase(f.field, "other")) {
      expr = ":" + alias;
      q.params.emplace_back(alias, f.content);
    } else if (IsPlainIdentifier(f.field)) {
      expr = f.field;
    } else {
      return ExpQuery();
    }
    if (!columns.empty()) columns += ",";
    columns += expr + " AS " + alias;
    q.widths.push_back(f.len);
  }
  if (columns.empty()) return ExpQuery();
  q.sql = "SELECT " + columns + " FROM PdBill WHERE BillNo = :BillNo";
  q.params.emplace_back("BillNo", TrimText(billNo));
  return q;
}

size_t Utf16Length(const std::string& utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;            // beyond the BMP: a surrogate pair
  }
  return n;
}

std::string FormatExportLine(const ExportLayout& layout, const std::vector<std::string>& values,
                             const std::vector<int64_t>& widths, int64_t lineNumber) {
  std::string line;
  int64_t orderWidth = 0;
  if (layout.addOrder && layout.orderLenText != "0" && ParseInteger(layout.orderLenText, orderWidth)) {
    std::string number = std::to_string(lineNumber);
    if (orderWidth > static_cast<int64_t>(number.size()))
      number.insert(0, static_cast<size_t>(orderWidth) - number.size(), '0');
    line += layout.leftSign + number + layout.rightSign + layout.delimiter;
  }
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) line += layout.delimiter;
    std::string value = TrimText(values[i]);
    const int64_t width = i < widths.size() ? widths[i] : 0;
    const size_t length = Utf16Length(value);
    if (width > 0 && static_cast<size_t>(width) > length)
      value.append(static_cast<size_t>(width) - length, ' ');
    line += layout.leftSign + value + layout.rightSign;
  }
  if (layout.addEnter) line += '\r';
  if (layout.addWrap) line += '\n';
  return line;
}

std::string FormatExportText(const ExportLayout& layout, const std::vector<int64_t>& widths,
                             const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  if (!TrimText(layout.title).empty()) text += WithCrLf(layout.title) + "\r\n";
  int64_t n = 1;
  for (const auto& row : rows) text += FormatExportLine(layout, row, widths, n++) + "\r\n";
  return text;
}

std::string StockTakeFileName(const LocalDateTime& t) {
  return "PD" + FormatLocalDateTime("yyyymmddhhmmss", t) + ".TXT";
}

std::string WriteStockTakeExport(dac::Query& query, const ExportLayout& layout, const std::string& folder,
                                 const std::string& billNo) {
  if (folder.empty()) return "";
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + StockTakeFileName(LocalNow());
  dac::QueryScope scope(query);
  try {
    query.SetSQL("SELECT field, len, content FROM EXP");
    query.Open();
    std::vector<ExpField> fields;
    for (; !query.Eof(); query.Next())
      fields.push_back({query.FieldByName("field").AsString(), query.FieldByName("len").AsInt64(),
                        query.FieldByName("content").AsString()});

    const ExpQuery select = BuildExpQuery(fields, billNo);
    if (select.sql.empty()) return "";
    query.SetSQL(select.sql);
    for (const auto& [name, value] : select.params) query.SetParam(name, value);
    query.Open();
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : query.Data().rows) {
      std::vector<std::string> values;
      values.reserve(row.size());
      for (const auto& v : row) values.push_back(v.AsString());
      rows.push_back(std::move(values));
    }
    query.Close();
    WriteFileReplacing(path, Utf8ToAnsi(FormatExportText(layout, select.widths, rows)));
    return path;
  } catch (...) {
    return "";
  }
}
