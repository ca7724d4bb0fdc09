/*
 * Builds and writes the two text exports. Both read the `exp` rows with ReadExpFields.
 * AddCheckedExpColumns turns them into one SELECT with aliases S1, S2, … plus bound parameters and
 * per-column widths. The query runs, RowTexts takes every value as text, FormatExportText lays out
 * each row through FormatExportLine, and WriteFileReplacing writes the result converted to the
 * ANSI code page. The stock-take path names its file after the current second, stepping past names
 * already taken; the bill-list path writes to the path it is given. ExportKind decides trimming,
 * the column limit and the handling of a bad order width.
 */
#include "shell/ExpPdData.h"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "dac/Transaction.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

namespace {

// The bill lists' export writes only the first six selected columns of each row.
constexpr size_t kBillListColumns = 6;

// A field names a column only as a plain identifier; anything else would change what the query does.
bool IsPlainIdentifier(const std::string& s) {
  // Letters and underscore anywhere, digits only after the first character: "S1" passes, while
  // "1S", "a.b" and "a b" fail.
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
  // The sign is optional; a lone "+" or "-" fails at the next check.
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return false;
    // Checked before each digit, so v never overflows: "1000000000" (ten digits) still parses,
    // "10000000000" fails.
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
      // A CR LF pair is one break, so "a\r\nb", "a\rb" and "a\nb" all give "a\r\nb".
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

// Appends the column list of the chosen fields to q.sql ("barcode AS S1,:S2 AS S2"), with the bound texts
// and the widths. Returns the first field that is no plain identifier (q then half built), else "".
std::string AddExpColumns(const std::vector<ExpField>& fields, bool customerCode, ExpQuery& q) {
  for (const auto& f : fields) {
    // The Order row takes no alias and no width; the match ignores case.
    if (boost::beast::iequals(f.field, "Order")) continue;
    // Aliases follow the width count, so they stay S1..Sn without gaps when Order is skipped, and
    // widths[i] always belongs to column i+1.
    const std::string alias = "S" + std::to_string(q.widths.size() + 1);
    std::string expr;
    if (boost::beast::iequals(f.field, "other")) {
      // The fixed text is bound as a parameter under the column's own alias, so its content never
      // becomes part of the statement.
      expr = ":" + alias;
      q.params.emplace_back(alias, f.content);
    } else if (!IsPlainIdentifier(f.field)) {
      // Returns before appending, leaving the columns added so far in q.
      return f.field;
    } else if (customerCode && boost::beast::iequals(f.field, "vendorcode")) {
      expr = "CustCode";  // stock-out lines carry the customer there
    } else {
      expr = f.field;
    }
    if (!q.sql.empty()) q.sql += ",";
    q.sql += expr + " AS " + alias;
    q.widths.push_back(f.len);
  }
  return "";
}

// As AddExpColumns; throws when a field is no plain identifier or when no field makes a column.
void AddCheckedExpColumns(const std::vector<ExpField>& fields, bool customerCode, ExpQuery& q) {
  const std::string invalid = AddExpColumns(fields, customerCode, q);
  if (!invalid.empty()) throw std::runtime_error("无效的导出字段: " + invalid);
  // For example, a field list holding only Order builds no column.
  if (q.sql.empty()) throw std::runtime_error("没有设置导出内容");
}

LocalDateTime NextSecond(LocalDateTime t) {
  // Each field carries into the next. Only the day rolls through chrono, so a month's last day or
  // a leap day moves on to the correct next day.
  if (++t.second < 60) return t;
  t.second = 0;
  if (++t.minute < 60) return t;
  t.minute = 0;
  if (++t.hour < 24) return t;
  t.hour = 0;
  using namespace std::chrono;
  const year_month_day next{sys_days(year_month_day{year(t.year), month(static_cast<unsigned>(t.month)),
                                                    day(static_cast<unsigned>(t.day))}) +
                            days(1)};
  t.year = static_cast<int>(next.year());
  t.month = static_cast<int>(static_cast<unsigned>(next.month()));
  t.day = static_cast<int>(static_cast<unsigned>(next.day()));
  return t;
}

// The shop's import reads the PD<second> names, so each export keeps that pattern: a second whose file
// is there already moves the name on to the next free second rather than replacing an earlier export.
std::string FreeStockTakePath(const std::string& folder, LocalDateTime t) {
  // The caller returns early for an empty folder, so back() always has a character to look at.
  const std::string dir = folder + (folder.back() == '/' ? "" : "/");
  std::string path = dir + StockTakeFileName(t);
  // symlink_status counts a dangling link as taken too. An error makes the name count as free
  // rather than throwing.
  for (std::error_code ec; std::filesystem::exists(std::filesystem::symlink_status(path, ec));)
    path = dir + StockTakeFileName(t = NextSecond(t));
  return path;
}

// The text of each column of each row, as stored.
std::vector<std::vector<std::string>> RowTexts(const dac::ResultSet& data) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(data.rows.size());
  for (const auto& row : data.rows) {
    std::vector<std::string> values;
    values.reserve(row.size());
    for (const auto& v : row) values.push_back(v.AsString());
    rows.push_back(std::move(values));
  }
  return rows;
}

}  // namespace

std::string ExportDelimiter(ExportKind kind, int itemIndex, const std::string& customText) {
  switch (itemIndex) {
    case 0:
      return ",";
    case 1:
      return " ";
    case 2:
      return "?";
    case 3:
      // Only the stock-take export trims the custom text; the bill lists keep its spaces.
      return kind == ExportKind::StockTake ? TrimText(customText) : customText;
    default:
      return "";
  }
}

std::vector<ExpField> ReadExpFields(dac::Query& query) {
  // No ORDER BY: fields come in the order the engine returns them.
  query.SetSQL("SELECT field, len, content FROM EXP");
  query.Open();
  std::vector<ExpField> fields;
  for (; !query.Eof(); query.Next())
    fields.push_back({query.FieldByName("field").AsString(), query.FieldByName("len").AsInt64(),
                      query.FieldByName("content").AsString()});
  query.Close();
  return fields;
}

ExpQuery BuildExpQuery(const std::vector<ExpField>& fields, const std::string& billNo) {
  ExpQuery q;
  AddCheckedExpColumns(fields, false, q);
  // The column list is built first and then wrapped into the full statement.
  q.sql = "SELECT " + q.sql + " FROM PdBill WHERE BillNo = :BillNo";
  q.params.emplace_back("BillNo", TrimText(billNo));
  return q;
}

ExpQuery BuildBillLineExpQuery(const std::vector<ExpField>& fields, const BillLineSelection& selection) {
  ExpQuery q;
  AddCheckedExpColumns(fields, selection.outBill, q);
  q.sql = "SELECT " + q.sql + " FROM " + (selection.outBill ? "OutBill" : "InBill") +
          " WHERE LrDate >= :b AND LrDate <= :e";
  q.params.emplace_back("b", selection.begDate);
  q.params.emplace_back("e", selection.endDate);
  if (!selection.search.empty()) {
    const std::string t = TrimText(selection.search);
    // :p is used twice but bound once; both patterns match the trimmed search anywhere in barcode
    // or name.
    q.sql += " AND (barcode LIKE :p OR pluname LIKE :p OR Billno = :t)";
    q.params.emplace_back("p", "%" + t + "%");
    q.params.emplace_back("t", t);
  }
  q.sql += " ORDER BY id";
  return q;
}

size_t Utf16Length(const std::string& utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    // Each lead byte counts once, and a four-byte lead counts twice, so "a中😀" is 1+1+2 = 4 units.
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    n += c >= 0xF0 ? 2 : 1;            // beyond the BMP: a surrogate pair
  }
  return n;
}

std::string FormatExportLine(const ExportLayout& layout, const std::vector<std::string>& values,
                             const std::vector<int64_t>& widths, int64_t lineNumber) {
  std::string line;
  const bool list = layout.kind == ExportKind::BillList;
  int64_t orderWidth = 0;
  // An order width of "0" turns numbering off even when addOrder is ticked.
  bool order = layout.addOrder && layout.orderLenText != "0";
  if (order && !ParseInteger(layout.orderLenText, orderWidth)) {
    if (list) throw std::runtime_error("'" + layout.orderLenText + "' is not a valid integer value");
    order = false;
  }
  if (order) {
    std::string number = std::to_string(lineNumber);
    if (orderWidth > static_cast<int64_t>(number.size()))
      number.insert(0, static_cast<size_t>(orderWidth) - number.size(), '0');
    line += layout.leftSign + number + layout.rightSign + layout.delimiter;
  }
  const size_t columns = list ? std::min(values.size(), kBillListColumns) : values.size();
  for (size_t i = 0; i < columns; ++i) {
    if (i) line += layout.delimiter;
    // The bill list keeps the stored value but pads against its trimmed length: "ab " with width 5
    // gets 3 spaces, six characters in all.
    std::string value = list ? values[i] : TrimText(values[i]);
    // A column without a width, or with width 0 or less, gets no padding.
    const int64_t width = i < widths.size() ? widths[i] : 0;
    const size_t length = Utf16Length(list ? TrimText(values[i]) : value);
    if (width > 0 && static_cast<size_t>(width) > length)
      value.append(static_cast<size_t>(width) - length, ' ');
    line += layout.leftSign + value + layout.rightSign;
  }
  // These come before the CR LF that FormatExportText adds, so ticking both ends a line with
  // "\r\n\r\n".
  if (layout.addEnter) line += '\r';
  if (layout.addWrap) line += '\n';
  return line;
}

std::string FormatExportText(const ExportLayout& layout, const std::vector<int64_t>& widths,
                             const std::vector<std::vector<std::string>>& rows) {
  std::string text;
  // The title is checked trimmed but written as typed, with its own breaks made CR LF.
  if (!TrimText(layout.title).empty()) text += WithCrLf(layout.title) + "\r\n";
  // Line numbers start at 1 in each file.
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
  dac::QueryScope scope(query);
  const std::vector<ExpField> fields = ReadExpFields(query);
  const ExpQuery select = BuildExpQuery(fields, billNo);
  query.SetSQL(select.sql);
  for (const auto& [name, value] : select.params) query.SetParam(name, value);
  query.Open();
  const std::vector<std::vector<std::string>> rows = RowTexts(query.Data());
  query.Close();
  // The name's second is taken after the query has run.
  const std::string path = FreeStockTakePath(folder, LocalNow());
  WriteFileReplacing(path, Utf8ToAnsi(FormatExportText(layout, select.widths, rows)));
  return path;
}

void WriteBillLineExport(dac::Query& expQuery, dac::Query& lineQuery, const ExportLayout& layout,
                         const BillLineSelection& selection, const std::string& path) {
  std::vector<ExpField> fields;
  {
    // The block ends expQuery's scope as soon as `exp` is read, before the line query starts.
    dac::QueryScope scope(expQuery);
    fields = ReadExpFields(expQuery);
  }
  const ExpQuery select = BuildBillLineExpQuery(fields, selection);
  dac::QueryScope scope(lineQuery);
  lineQuery.SetSQL(select.sql);
  for (const auto& [name, value] : select.params) lineQuery.SetParam(name, value);
  lineQuery.Open();
  const std::vector<std::vector<std::string>> rows = RowTexts(lineQuery.Data());
  lineQuery.Close();
  WriteFileReplacing(path, Utf8ToAnsi(FormatExportText(layout, select.widths, rows)));
}
