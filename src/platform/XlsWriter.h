// Excel 97-2003 workbooks (.xls, BIFF8) written whole: sheets of texts and numbers, in the layout Excel
// itself writes, inside an OLE2 container made by libgsf. The file replaces any file of that name only
// once it is complete.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/XlsReader.h"

struct XlsOutSheet {
  std::string name;                        // at most 31 characters
  std::vector<std::vector<XlsCell>> rows;  // at most 65,536 rows of 256 columns; Text, Number or Empty cells
};

// One cell as the writer reads it: a view of its owner's text, never a copy.
struct XlsCellView {
  XlsCell::Kind kind = XlsCell::Kind::Empty;  // Text, Number or Empty
  double number = 0;
  std::string_view text;  // UTF-8

  static XlsCellView Text(std::string_view t) { return {XlsCell::Kind::Text, 0, t}; }
  static XlsCellView Number(double v) { return {XlsCell::Kind::Number, v, {}}; }
};

// The cells of one sheet where they already are: the writer reads each cell twice (once for the shared
// strings, once for the cell records), so a text must stay in place until the workbook is built.
class XlsSheetCells {
 public:
  virtual ~XlsSheetCells() = default;
  virtual size_t RowCount() const = 0;
  virtual size_t ColumnCount(size_t row) const = 0;
  virtual XlsCellView Cell(size_t row, size_t column) const = 0;
};

struct XlsSheetSource {
  std::string name;
  const XlsSheetCells* cells;
};

// The format's limit on the characters of one text; longer texts are cut there.
constexpr size_t kMaxXlsTextChars = 32767;
constexpr size_t kMaxXlsRows = 65536;

// The bytes of the "Workbook" stream for these sheets.
std::string BuildBiff8Workbook(const std::vector<XlsSheetSource>& sheets);
std::string BuildBiff8Workbook(const std::vector<XlsOutSheet>& sheets);

// Writes the workbook to path. On failure false and the reason in error; the old file is left as it was.
bool WriteXlsWorkbook(const std::string& path, const std::vector<XlsSheetSource>& sheets, std::string& error);
bool WriteXlsWorkbook(const std::string& path, const std::vector<XlsOutSheet>& sheets, std::string& error);
