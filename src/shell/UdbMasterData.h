// What the master-data dialogs hand the data module: one row of goods, Vendor, Customer or Store as typed.
#pragma once

#include <string>

struct GoodsRecord {
  std::string barCode, pluName, spec, unit, jPrice, price, remark;
  std::string lrTime;  // the change mark the upload follows
};

// Vendor and Customer rows have the same columns under their own names.
struct PartyRecord {
  std::string code, name, tel, address, remark;
  std::string lrTime;
};

struct StoreRecord {
  std::string storeId, storeName;
};

// A goods row of an imported workbook, as its cells read.
struct ImportedGoods {
  std::string pluCode, barCode, pluName, spec, unit, vendorCode, vendorName, jPrice, price, gCount, remark;
};

// A goods row of the ERP import, as the source query gives it.
struct ErpGoods {
  std::string pluCode, barCode, pluName, spec, unit, price, gCount;
};
