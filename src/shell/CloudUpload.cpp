/*
 * Builds and supports the upload of vendors, customers and goods. OpenRows reads each table's rows
 * changed after a mark, in the column order of its member list. BuildUploadJson writes them as
 * arrays of objects in that same order, adding the user's four values to each, and UploadFields
 * sends the text as Js. The BaseInfo sync mark bounds what is read, and UploadAccepted decides
 * from the reply whether the run succeeded.
 */
#include "shell/CloudUpload.h"

#include "core/JsonText.h"
#include "dac/Transaction.h"

namespace cloud {

// Each list sets both the selected columns and the JSON member names, so every name must exist as
// a column of its table.
const std::vector<std::string> kUploadVendorMembers = {"VendorCode", "VendorName", "Tel", "Address",
                                                       "Remark"};
const std::vector<std::string> kUploadCustomerMembers = {"CustCode", "CustName", "Tel", "Address", "Remark"};
const std::vector<std::string> kUploadGoodsMembers = {
    "PluCode", "BarCode", "PluName", "Spec", "Unit", "Vendorcode", "VendorName", "JPrice", "Price", "Remark"};

namespace {

// The writer's own escaping is the same as JsonEscape: no \u forms and no escaped "/".
void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  out += JsonEscape(text);
  out += '"';
}

void AppendMember(std::string& out, const std::string& name, const std::string& value) {
  AppendQuoted(out, name);
  out += ':';
  AppendQuoted(out, JsonEscape(value));
}

void AppendArray(std::string& out, const char* name, const std::vector<std::string>& members,
                 const std::vector<UploadRow>& rows, const CloudUser& user) {
  out += ',';
  AppendQuoted(out, name);
  out += ":[";
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += ',';
    out += '{';
    for (size_t i = 0; i < members.size(); ++i) {
      if (i) out += ',';
      // A row shorter than the member list gets empty strings for the missing members.
      AppendMember(out, members[i], i < rows[r].size() ? rows[r][i] : std::string());
    }
    // Every object carries the user's values after the table's members, whatever the table.
    out += ',';
    AppendMember(out, "UserCode", user.usercode);
    out += ',';
    AppendMember(out, "UserName", user.username);
    out += ',';
    AppendMember(out, "MasterMobile", user.mastermobile);
    out += ',';
    AppendMember(out, "SubMobile", user.submobile);
    out += '}';
  }
  out += ']';
}

std::string ReplaceAll(const std::string& text, char from, const std::string& to) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

std::vector<UploadRow> OpenRows(dac::Query& query, const char* table, const std::vector<std::string>& members,
                                const std::string& mark) {
  std::string sql = "select ";
  // For vendor this reads "select VendorCode, VendorName, Tel, Address, Remark from vendor where
  // lrtime > :lrtime".
  for (size_t i = 0; i < members.size(); ++i) sql += (i ? ", " : "") + members[i];
  sql += std::string(" from ") + table + " where lrtime > :lrtime";
  std::vector<UploadRow> rows;
  dac::QueryScope scope(query);
  query.Close();
  query.SetSQL(sql);
  query.SetParam("lrtime", mark);
  query.Open();
  for (query.First(); !query.Eof(); query.Next()) {
    UploadRow row;
    // Each field is taken as text, so the JSON carries every value as a string.
    for (const auto& m : members) row.push_back(query.FieldByName(m).AsString());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::string BuildUploadJson(const UploadRows& rows, const CloudUser& user) {
  // With no rows at all the result is {"code":"1","Vendor":[],"Customer":[],"Goods":[]}.
  std::string out = "{";
  AppendMember(out, "code", "1");
  AppendArray(out, "Vendor", kUploadVendorMembers, rows.vendors, user);
  AppendArray(out, "Customer", kUploadCustomerMembers, rows.customers, user);
  AppendArray(out, "Goods", kUploadGoodsMembers, rows.goods, user);
  out += '}';
  return out;
}

std::string EscapeUploadText(const std::string& json) {
  // '&' is replaced first, so its %26 is then doubled along with every other '%': "a&b%" becomes
  // "a%%26b%%".
  return ReplaceAll(ReplaceAll(json, '&', "%26"), '%', "%%");
}

std::vector<std::string> UploadFields(const CloudUser& user, const std::string& js) {
  return {ConstField("appid", CloudAppId),    Field("usercode", user.usercode),
          Field("username", user.username),   Field("mastermobile", user.mastermobile),
          Field("submobile", user.submobile), Field("Js", js)};
}

bool UploadAccepted(const std::string& replyText) {
  rapidjson::Document doc;
  // A reply without code counts as refused, since the default is "0".
  return ParseCloudObject(replyText, doc) && MemberText(doc, "code", "0") == "1";
}

// A numeric mark gives one less: "1700000000000" becomes "1699999999999"; text stoll cannot read
// is returned as it is.
std::string UploadMarkBefore(const std::string& now) {
  try {
    return std::to_string(std::stoll(now) - 1);
  } catch (const std::exception&) {
    return now;
  }
}

std::string UploadReadSyncTime(dac::Query& query) {
  // A missing or blank BaseInfo row gives DEFAULT_SYNC_TIME.
  return ReadSyncMark(query, "BaseInfo", DEFAULT_SYNC_TIME);
}

std::vector<UploadRow> UploadOpenVendors(dac::Query& query, const std::string& mark) {
  return OpenRows(query, "vendor", kUploadVendorMembers, mark);
}

std::vector<UploadRow> UploadOpenCustomers(dac::Query& query, const std::string& mark) {
  return OpenRows(query, "Customer", kUploadCustomerMembers, mark);
}

std::vector<UploadRow> UploadOpenGoods(dac::Query& query, const std::string& mark) {
  return OpenRows(query, "Goods", kUploadGoodsMembers, mark);
}

void UploadWriteMark(dac::Query& query, const std::string& mark) {
  WriteSyncMark(query, "BaseInfo", mark);
}

}  // namespace cloud
