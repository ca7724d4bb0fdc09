// Excel 97-2003 workbooks (.xls, BIFF8) read whole: the worksheets in workbook order with every cell's
// value as stored (texts, numbers, booleans, errors; a formula as its cached result). Number formats are
// not applied. The OLE2 container is opened with libgsf; the records of its "Workbook" stream are parsed
// here, by a pure function that tests can feed hand-made streams.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A workbook that cannot be read; what() is a short reason ("工作簿已损坏").
class XlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct XlsCell {
  enum class Kind : uint8_t { Empty, Text, Number, Boolean, Error };
  Kind kind = Kind::Empty;
  bool boolean = false;
  uint8_t error = 0;  // the format's error code: 0x07 #DIV/0!, 0x2A #N/A, ...
  double number = 0;
  std::string text;  // UTF-8

  static XlsCell Text(std::string t) {
    XlsCell c;
    c.kind = Kind::Text;
    c.text = std::move(t);
    return c;
  }
  static XlsCell Number(double v) {
    XlsCell c;
    c.kind = Kind::Number;
    c.number = v;
    return c;
  }
};

class XlsSheet {
 public:
  std::string name;

  // The cell at row, column (0-based); nullptr when absent.
  const XlsCell* Find(size_t row, size_t column) const;
  // One past the last row that holds a cell.
  size_t RowCount() const;

  // Building: cells may come in any order; a later cell replaces an earlier one at the same place.
  void Put(uint32_t row, uint16_t column, XlsCell cell);
  void Reserve(size_t cells) { cells_.reserve(cells); }

 private:
  struct Entry {
    uint32_t row;
    uint16_t column;
    XlsCell cell;
  };
  static bool Before(const Entry& e, uint32_t row, uint16_t column) {
    return e.row < row || (e.row == row && e.column < column);
  }
  std::vector<Entry> cells_;  // by row, then column: one array, so a large sheet costs few allocations
};

struct XlsWorkbook {
  std::vector<XlsSheet> sheets;  // worksheets only (charts and macro sheets are passed over)
};

// The files read are at most this large.
constexpr uint64_t kMaxXlsFileSize = 256ull << 20;

// Parses a BIFF8 "Workbook" stream. Throws XlsError.
XlsWorkbook ParseBiff8Workbook(std::string_view stream);

// Opens an .xls file and parses its "Workbook" stream. Throws XlsError.
XlsWorkbook ReadXlsWorkbook(const std::string& path);

// Starts libgsf once for the reader and the writer.
void InitGsf();

// The error text as a sheet shows it ("#DIV/0!"); "#N/A" for an unknown code.
std::string XlsErrorText(uint8_t code);
