// Excel 97-2003 workbooks (.xls, BIFF8) written whole: sheets of texts and numbers, in the layout Excel
// itself writes, inside an OLE2 container made by libgsf. The file replaces any file of that name only
// once it is complete.
#pragma once

#include <string>
#include <vector>

#include "platform/XlsReader.h"

struct XlsOutSheet {
  std::string name;                        // at most 31 characters
  std::vector<std::vector<XlsCell>> rows;  // at most 65,536 rows of 256 columns; Text, Number or Empty cells
};

// The format's limit on the characters of one text; longer texts are cut there.
constexpr size_t kMaxXlsTextChars = 32767;
constexpr size_t kMaxXlsRows = 65536;

// The bytes of the "Workbook" stream for these sheets.
std::string BuildBiff8Workbook(const std::vector<XlsOutSheet>& sheets);

// Writes the workbook to path. On failure false and the reason in error; the old file is left as it was.
bool WriteXlsWorkbook(const std::string& path, const std::vector<XlsOutSheet>& sheets, std::string& error);
