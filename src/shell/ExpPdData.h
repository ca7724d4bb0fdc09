// The stock-take text export: the line layout of the settings form applied to the lines of one `PdBill`
// bill, written as PD<yyyymmddhhmmss>.TXT in the export folder in the ANSI code page. The layout is passed
// in, so the text is made and tested without the form; the form's ExpPdData reads its controls into it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/CommonRoutines.h"
#include "dac/Query.h"

// Everything of the layout but the chosen fields (those are the rows of `exp`).
struct ExportLayout {
  std::string delimiter;     // as used
  std::string leftSign;      // trimmed
  std::string rightSign;     // trimmed
  std::string title;         // as typed; written when its trimmed text is not empty
  bool addEnter = false;     // 加回车
  bool addWrap = false;      // 加换行
  bool addOrder = false;     // 加序号 ticked
  std::string orderLenText;  // text of Eorderlen
};

// The delimiter of a cbDelimiter item: ",", one space ("Tab"), "?", or the custom text trimmed.
std::string StockTakeDelimiter(int itemIndex, const std::string& customText);

// One row of `exp`.
struct ExpField {
  std::string field;
  int64_t len = 0;
  std::string content;
};

// The query of the bill's lines for the chosen fields. The `Order` row makes no column (the order number
// comes from the layout); "other" is its fixed text, bound as a value. Empty sql when no field is usable.
struct ExpQuery {
  std::string sql;
  std::vector<std::pair<std::string, std::string>> params;  // name (without ':'), text
  std::vector<int64_t> widths;                              // per column S1, S2, ...
};
ExpQuery BuildExpQuery(const std::vector<ExpField>& fields, const std::string& billNo);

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

// Reads `exp` and the bill's lines on the query and writes the file into folder (already trimmed); returns
// the path written, or "" when nothing was written. Every failure is silent. Main thread.
std::string WriteStockTakeExport(dac::Query& query, const ExportLayout& layout, const std::string& folder,
                                 const std::string& billNo);
