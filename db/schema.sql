-- The local store. The install step creates DB/QvInOut.db from this file when it is missing; the program
-- itself never creates tables or rows. "id INTEGER PRIMARY KEY" (no AUTOINCREMENT) gives a new row one above
-- the highest id, which the list deletes' renumbering relies on. Numeric columns are NUMERIC so that decimal
-- text is stored as a number; the rest are TEXT.

CREATE TABLE IF NOT EXISTS Goods (
  id INTEGER PRIMARY KEY,
  PluCode TEXT, BarCode TEXT, PluName TEXT, Spec TEXT, Unit TEXT,
  Vendorcode TEXT, VendorName TEXT,
  JPrice NUMERIC, Price NUMERIC, GCount NUMERIC,
  Remark TEXT, lrtime TEXT
);
CREATE INDEX IF NOT EXISTS Goods_BarCode ON Goods (BarCode);
CREATE INDEX IF NOT EXISTS Goods_PluCode ON Goods (PluCode);
CREATE INDEX IF NOT EXISTS Goods_lrtime ON Goods (lrtime);

CREATE TABLE IF NOT EXISTS vendor (
  id INTEGER PRIMARY KEY,
  VendorCode TEXT, VendorName TEXT, Tel TEXT, Address TEXT, Remark TEXT, lrtime TEXT
);
CREATE INDEX IF NOT EXISTS vendor_VendorCode ON vendor (VendorCode);

CREATE TABLE IF NOT EXISTS Customer (
  id INTEGER PRIMARY KEY,
  CustCode TEXT, CustName TEXT, Tel TEXT, Address TEXT, Remark TEXT, lrtime TEXT
);
CREATE INDEX IF NOT EXISTS Customer_CustCode ON Customer (CustCode);

CREATE TABLE IF NOT EXISTS Store (
  id INTEGER PRIMARY KEY,
  storeid TEXT, storename TEXT
);

CREATE TABLE IF NOT EXISTS staffs (
  id INTEGER PRIMARY KEY,
  StaffCode TEXT, StaffName TEXT
);

CREATE TABLE IF NOT EXISTS InBill (
  id INTEGER PRIMARY KEY,
  BillNo TEXT, BillType TEXT, LrDate TEXT, LrTime TEXT,
  VendorCode TEXT, VendorName TEXT,
  BarCode TEXT, PluName TEXT, Spec TEXT, Unit TEXT, Remark TEXT,
  Counts NUMERIC, JPrice NUMERIC, Price NUMERIC, Amount NUMERIC, Total NUMERIC,
  Linenumber TEXT
);
CREATE INDEX IF NOT EXISTS InBill_Line ON InBill (BarCode, LrDate, LrTime);
CREATE INDEX IF NOT EXISTS InBill_BillNo ON InBill (BillNo);

CREATE TABLE IF NOT EXISTS OutBill (
  id INTEGER PRIMARY KEY,
  BillNo TEXT, BillType TEXT, LrDate TEXT, LrTime TEXT,
  CustCode TEXT, CustName TEXT,
  BarCode TEXT, PluName TEXT, Spec TEXT, Unit TEXT, Remark TEXT,
  Counts NUMERIC, JPrice NUMERIC, Price NUMERIC, Amount NUMERIC, Total NUMERIC,
  Linenumber TEXT
);
CREATE INDEX IF NOT EXISTS OutBill_Line ON OutBill (BarCode, LrDate, LrTime);
CREATE INDEX IF NOT EXISTS OutBill_BillNo ON OutBill (BillNo);

CREATE TABLE IF NOT EXISTS PdBill (
  id INTEGER PRIMARY KEY,
  BillNo TEXT, BillType TEXT, LrDate TEXT, LrTime TEXT,
  VendorCode TEXT, VendorName TEXT,
  BarCode TEXT, PluName TEXT, Spec TEXT, Unit TEXT, Remark TEXT,
  Counts NUMERIC
);
CREATE INDEX IF NOT EXISTS PdBill_Line ON PdBill (BarCode, LrDate, LrTime);
CREATE INDEX IF NOT EXISTS PdBill_BillNo ON PdBill (BillNo);

CREATE TABLE IF NOT EXISTS SyncTime (
  SyncName TEXT, LastSyncTime TEXT
);

CREATE TABLE IF NOT EXISTS exp (
  field TEXT, len NUMERIC, content TEXT
);

CREATE TABLE IF NOT EXISTS ExpFormat (
  field TEXT
);

CREATE TABLE IF NOT EXISTS SSQL (
  id INTEGER PRIMARY KEY,
  name TEXT, kind TEXT, server TEXT, port TEXT, dbname TEXT, username TEXT, password TEXT, sqltext TEXT
);

CREATE TABLE IF NOT EXISTS JYBill (
  id INTEGER PRIMARY KEY,
  BillNo TEXT, LrDate TEXT, LrTime TEXT, BarCode TEXT, PluName TEXT, Counts NUMERIC
);

CREATE TABLE IF NOT EXISTS open_api (
  app_id TEXT, app_key TEXT
);

INSERT INTO SyncTime (SyncName, LastSyncTime)
  SELECT 'BaseInfo', '' WHERE NOT EXISTS (SELECT 1 FROM SyncTime WHERE SyncName = 'BaseInfo');
INSERT INTO SyncTime (SyncName, LastSyncTime)
  SELECT 'ALL', '' WHERE NOT EXISTS (SELECT 1 FROM SyncTime WHERE SyncName = 'ALL');
