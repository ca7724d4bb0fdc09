// What the bill dialogs hand the data module: the table a line goes to and the line's values. Amounts come
// computed; the numbers of a new line go as typed, those of an edited line as numbers.
#pragma once

#include <functional>
#include <string>

struct BillTableNames {
  std::string table;      // "InBill", "OutBill"
  std::string partyCode;  // "VendorCode", "CustCode"
  std::string partyName;  // "VendorName", "CustName"
};

struct BillLineValues {
  std::string partyName, barCode, pluName, spec, unit, remark;
  std::string amount, total;
};

struct NewBillLine : BillLineValues {
  std::string billType, lrDate, lrTime;
  std::string counts, jPrice, price;
};

struct BillLineChange : BillLineValues {
  double jPrice = 0, price = 0, counts = 0;
};

// Picks a bill number, asking taken(number) of each candidate.
using BillNoTaken = std::function<bool(const std::string&)>;
using BillNoPicker = std::function<std::string(const BillNoTaken& taken)>;

// A stock-in line of an imported workbook, as its cells read.
struct ImportedInLine {
  std::string barCode, pluName, spec, unit, vendorCode, vendorName, jPrice, price, counts, remark;
  std::string amount, total;
};
