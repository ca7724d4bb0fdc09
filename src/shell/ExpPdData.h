// The text exports in the settings form's line layout: the stock-take export (the lines of one `PdBill`
// bill, written as PD<yyyymmddhhmmss>.TXT in the export folder) and the bill lists' export (the lines of
// a date range and search, to a chosen file), both in the ANSI code page. The layout is passed in, so the
// text is made and tested without the form; the form's TextExportLayout reads its controls into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CommonRoutines.h"
#include "dac/Query.h"

// Where the two exports differ. The stock-take export trims the custom delimiter and every value, and
// writes a line without its order number when the order width is no integer. The bill lists' export
// keeps the custom delimiter and the values as stored (padding counted against the trimmed length),
// writes at most six columns, and fails on an order width that is no integer.
enum class ExportKind { StockTake, BillList };

// Everything of the layout but the chosen fields (those are the rows of `exp`).
struct ExportLayout {
  ExportKind kind = ExportKind::StockTake;
  std::string delimiter;     // as used
  std::string leftSign;      // trimmed
  std::string rightSign;     // trimmed
  std::string title;         // as typed; written when its trimmed text is not empty
  bool addEnter = false;     // 加回车
  bool addWrap = false;      // 加换行
  bool addOrder = false;     // 加序号 ticked
  std::string orderLenText;  // text of Eorderlen
};

// The delimiter of a cbDelimiter item: ",", one space ("Tab"), "?", or the custom text (trimmed for the
// stock-take export).
std::string ExportDelimiter(ExportKind kind, int itemIndex, const std::string& customText);

// One row of `exp`.
struct ExpField {
  std::string field;
  int64_t len = 0;
  std::string content;
};

// The rows of `exp` in stored order, read on the query.
std::vector<ExpField> ReadExpFields(dac::Query& query);

// The query of the lines for the chosen fields. The `Order` row makes no column (the order number comes
// from the layout); "other" is its fixed text, bound as a value; any other field names a column only
// when it is a plain identifier.
struct ExpQuery {
  std::string sql;
  std::vector<std::pair<std::string, std::string>> params;  // name (without ':'), text
  std::vector<int64_t> widths;                              // per column S1, S2, ...
};
// The stock-take bill's lines. Throws std::runtime_error as BuildBillLineExpQuery does.
ExpQuery BuildExpQuery(const std::vector<ExpField>& fields, const std::string& billNo);

// What the bill lists' export selects: the lines of a table within a date range, narrowed by the search.
struct BillLineSelection {
  bool outBill = false;  // OutBill, where 客户信息 (`vendorcode`) reads `CustCode`; else InBill
  std::string begDate;   // yyyy-mm-dd, both ends included
  std::string endDate;
  std::string search;  // as typed: no condition when empty, else trimmed for barcode, name or bill number
};
// The bill lists' lines in stored order. Throws std::runtime_error with "没有设置导出内容" when no field
// makes a column, "无效的导出字段: " + the field for a field that is no plain identifier.
ExpQuery BuildBillLineExpQuery(const std::vector<ExpField>& fields, const BillLineSelection& selection);

// Length in UTF-16 code units, as the padding counts it.
size_t Utf16Length(const std::string& utf8);

// One data line without its CR LF: order part, columns joined by the delimiter, then the additions.
std::string FormatExportLine(const ExportLayout& layout, const std::vector<std::string>& values,
                             const std::vector<int64_t>& widths, int64_t lineNumber);

// The whole file as UTF-8 text, CR LF after every line.
std::string FormatExportText(const ExportLayout& layout, const std::vector<int64_t>& widths,
                             const std::vector<std::vector<std::string>>& rows);

// "PD" + yyyymmddhhmmss + ".TXT".
std::string StockTakeFileName(const LocalDateTime& t);

// Reads `exp` and the bill's lines on the query and writes the file into folder (already trimmed), named
// after the first second from now whose file is not there yet; returns the path written, or "" for a blank
// folder (no export). Throws std::runtime_error with the reason on every failure; nothing is written then.
// Main thread.
std::string WriteStockTakeExport(dac::Query& query, const ExportLayout& layout, const std::string& folder,
                                 const std::string& billNo);

// Reads `exp` on expQuery and the selected lines on lineQuery and writes the file at path (replacing one
// that is there). Throws std::runtime_error on every failure; nothing is written then. Main thread.
void WriteBillLineExport(dac::Query& expQuery, dac::Query& lineQuery, const ExportLayout& layout,
                         const BillLineSelection& selection, const std::string& path);
