/*
 * Checks, inserts and updates the master-data rows of goods, Vendor, Customer and Store, all on
 * the scratch query UQyVx. A Taken check and the write that follows it are separate statements
 * with no transaction around them. Updates find the row by its old key, so an edit can change the
 * key itself. The goods and Store checks exclude the edited row by id, and the Vendor and Customer
 * checks exclude it by code.
 */
#include "shell/Udb.h"

namespace {

// The caller sets the SQL and parameters. The query is closed again before returning, so the next
// SetSQL on UQyVx starts from a closed query.
bool AnyRow(dac::Query& q) {
  q.Open();
  const bool any = q.RecordCount() > 0;
  q.Close();
  return any;
}

}  // namespace

bool TDataMdl::GoodsBarCodeTaken(const std::string& barCode, const std::optional<std::string>& exceptId) {
  dac::Query& q = UQyVx;
  // When adding, any row holding the barcode counts as taken. When editing, only rows other than
  // exceptId count. For example, editing row 5, which already holds barcode X, does not find X
  // taken.
  if (!exceptId) {
    q.SetSQL("select * from goods where barcode=:BarCode");
  } else {
    q.SetSQL("select * from goods where barcode=:BarCode and id<>:id");
    q.SetParam("id", *exceptId);
  }
  // Bound after the branch because both statements use :BarCode.
  q.SetParam("BarCode", barCode);
  return AnyRow(q);
}

void TDataMdl::InsertGoods(const GoodsRecord& r) {
  dac::Query& q = UQyVx;
  q.SetSQL(
      "INSERT INTO goods(BarCode,PluName,spec,unit,jprice,price,Remark,lrtime) "
      "VALUES(:BarCode,:PluName,:spec,:unit,:jprice,:price,:Remark,:lrtime)");
  q.SetParam("BarCode", r.barCode);
  q.SetParam("PluName", r.pluName);
  q.SetParam("spec", r.spec);
  q.SetParam("unit", r.unit);
  q.SetParam("jprice", r.jPrice);
  q.SetParam("price", r.price);
  q.SetParam("Remark", r.remark);
  q.SetParam("lrtime", r.lrTime);
  q.ExecSQL();
}

void TDataMdl::UpdateGoods(const std::string& oldBarCode, const GoodsRecord& r) {
  dac::Query& q = UQyVx;
  // The row is found by its old barcode and its barcode is set to the new one. If several rows
  // held oldBarCode, each of them gets these values.
  q.SetSQL(
      "update goods set barcode=:barcode1, "
      "pluname=:pluname,spec=:spec,unit=:unit,jprice=:jprice,price=:price,"
      "remark=:remark,lrtime=:lrtime where barcode=:barcode2");
  q.SetParam("barcode1", r.barCode);
  q.SetParam("barcode2", oldBarCode);
  q.SetParam("PluName", r.pluName);
  q.SetParam("spec", r.spec);
  q.SetParam("unit", r.unit);
  q.SetParam("jprice", r.jPrice);
  q.SetParam("price", r.price);
  q.SetParam("Remark", r.remark);
  q.SetParam("lrtime", r.lrTime);
  q.ExecSQL();
}

bool TDataMdl::VendorCodeTaken(const std::string& code, const std::optional<std::string>& exceptCode) {
  dac::Query& q = UQyVx;
  if (!exceptCode) {
    q.SetSQL("select * from Vendor where VendorCode=:VendorCode");
  } else {
    // A code equal to exceptCode is never found taken. For example, keeping V01 while editing V01
    // passes, but V02 counts as taken if another vendor holds it.
    q.SetSQL("select * from Vendor where VendorCode=:VendorCode and VendorCode<>:VendorCode2");
    q.SetParam("VendorCode2", *exceptCode);
  }
  q.SetParam("VendorCode", code);
  return AnyRow(q);
}

void TDataMdl::InsertVendor(const PartyRecord& r) {
  dac::Query& q = UQyVx;
  q.SetSQL(
      "INSERT INTO Vendor(VendorCode,VendorName,Tel,Address,Remark,LrTime) "
      "VALUES(:VendorCode,:VendorName,:Tel,:Address,:Remark,:LrTime)");
  q.SetParam("VendorCode", r.code);
  q.SetParam("VendorName", r.name);
  q.SetParam("Tel", r.tel);
  q.SetParam("Address", r.address);
  q.SetParam("Remark", r.remark);
  q.SetParam("LrTime", r.lrTime);
  q.ExecSQL();
}

void TDataMdl::UpdateVendor(const std::string& oldCode, const PartyRecord& r) {
  dac::Query& q = UQyVx;
  // The old code in VendorCode2 finds the row, and VendorCode1 is its new code.
  q.SetSQL(
      "update Vendor set VendorCode=:VendorCode1,VendorName=:VendorName,tel=:tel,remark=:remark,"
      "Address=:Address,Lrtime=:Lrtime where VendorCode=:VendorCode2");
  q.SetParam("VendorCode1", r.code);
  q.SetParam("VendorCode2", oldCode);
  q.SetParam("VendorName", r.name);
  q.SetParam("Tel", r.tel);
  q.SetParam("Address", r.address);
  q.SetParam("Remark", r.remark);
  q.SetParam("LrTime", r.lrTime);
  q.ExecSQL();
}

bool TDataMdl::CustomerCodeTaken(const std::string& code, const std::optional<std::string>& exceptCode) {
  dac::Query& q = UQyVx;
  if (!exceptCode) {
    q.SetSQL("select * from Customer where CustCode=:CustCode");
    q.SetParam("CustCode", code);
  } else {
    // The same rule as for vendors: a code equal to exceptCode can never count as taken.
    q.SetSQL("select * from Customer where CustCode=:CustCode and CustCode<>:CustCode2");
    q.SetParam("CustCode", code);
    q.SetParam("CustCode2", *exceptCode);
  }
  return AnyRow(q);
}

void TDataMdl::InsertCustomer(const PartyRecord& r) {
  dac::Query& q = UQyVx;
  q.SetSQL(
      "INSERT INTO Customer(CustCode,CustName,Tel,Address,Remark,Lrtime) "
      "VALUES(:CustCode,:CustName,:Tel,:Address,:Remark,:lrtime)");
  q.SetParam("CustCode", r.code);
  q.SetParam("CustName", r.name);
  q.SetParam("Tel", r.tel);
  q.SetParam("Address", r.address);
  q.SetParam("Remark", r.remark);
  q.SetParam("lrtime", r.lrTime);
  q.ExecSQL();
}

void TDataMdl::UpdateCustomer(const std::string& oldCode, const PartyRecord& r) {
  dac::Query& q = UQyVx;
  // CustCode2 holds the old code that finds the row, and CustCode1 is the code written.
  q.SetSQL(
      "update Customer set  CustCode=:CustCode1, "
      "CustName=:CustName,tel=:tel,remark=:remark,Address=:Address,"
      "lrtime=:lrtime where CustCode=:CustCode2");
  q.SetParam("CustCode1", r.code);
  q.SetParam("CustCode2", oldCode);
  q.SetParam("CustName", r.name);
  q.SetParam("tel", r.tel);
  q.SetParam("remark", r.remark);
  q.SetParam("Address", r.address);
  q.SetParam("lrtime", r.lrTime);
  q.ExecSQL();
}

bool TDataMdl::StoreIdTaken(const std::string& storeId, const std::optional<std::string>& exceptId) {
  dac::Query& q = UQyVx;
  // Closes the query before new SQL is set, even if an earlier read left it open.
  q.Close();
  if (!exceptId) {
    q.SetSQL("select * from store where storeid=:storeid");
  } else {
    // The row being edited is excluded by its id, so a store keeping its own storeid is not
    // counted as taken.
    q.SetSQL("select * from store where storeid=:storeid and id<>:id");
    q.SetParam("id", *exceptId);
  }
  q.SetParam("storeid", storeId);
  return AnyRow(q);
}

void TDataMdl::InsertStore(const StoreRecord& r) {
  dac::Query& q = UQyVx;
  // Only the id and the name are written; a Store row here has no change mark.
  q.SetSQL("INSERT INTO Store(storeid,storename) VALUES(:storeid,:storename)");
  q.SetParam("storeid", r.storeId);
  q.SetParam("storename", r.storeName);
  q.ExecSQL();
}

void TDataMdl::UpdateStore(const std::string& oldStoreId, const StoreRecord& r) {
  dac::Query& q = UQyVx;
  // storeid2 selects the row by its old id, and storeid1 replaces that id.
  q.SetSQL("update Store set storeid=:storeid1, storename=:storename where storeid=:storeid2");
  q.SetParam("storeid2", oldStoreId);
  q.SetParam("storeid1", r.storeId);
  q.SetParam("storename", r.storeName);
  q.ExecSQL();
}
