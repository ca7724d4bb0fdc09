// The master-data upload's pieces: the selection of changed vendors, customers and goods, the upload text
// `Js` with its two-stage escaping, the request fields, and the upload mark in SyncTime "BaseInfo". The
// run itself (thread and main-thread steps) lives with the main window.
#pragma once

#include <string>
#include <vector>

#include "dac/Query.h"
#include "shell/CloudClient.h"

namespace cloud {

inline constexpr char DEFAULT_SYNC_TIME[] = "1672502400000";

// One selected row: its field texts in the order of its table's members.
using UploadRow = std::vector<std::string>;

struct UploadRows {
  std::vector<UploadRow> vendors, customers, goods;
};

// Members taken from the columns of the same names, before the four user members.
extern const std::vector<std::string> kUploadVendorMembers;
extern const std::vector<std::string> kUploadCustomerMembers;
extern const std::vector<std::string> kUploadGoodsMembers;

// {"code":"1","Vendor":[...],"Customer":[...],"Goods":[...]}: every value passed through JsonEscape, then
// written as a JSON string, compactly.
std::string BuildUploadJson(const UploadRows& rows, const CloudUser& user);
// Over the whole text: "&" becomes "%26", then "%" becomes "%%".
std::string EscapeUploadText(const std::string& json);
// The InOutBaseInfoUp fields in their order.
std::vector<std::string> UploadFields(const CloudUser& user, const std::string& js);
// True when the reply is an object whose "code" is "1".
bool UploadAccepted(const std::string& replyText);

// The mark to store after a success, taken before the rows are selected: one millisecond before now, so
// that a row saved in that same millisecond is sent again rather than never.
std::string UploadMarkBefore(const std::string& now);

// Database steps, on the main thread's scratch query.
// The mark of the last upload; DEFAULT_SYNC_TIME when it is empty, missing or unreadable.
std::string UploadReadSyncTime(dac::Query& query);
// Rows whose lrtime is greater than mark; throws dac::DacError.
std::vector<UploadRow> UploadOpenVendors(dac::Query& query, const std::string& mark);
std::vector<UploadRow> UploadOpenCustomers(dac::Query& query, const std::string& mark);
std::vector<UploadRow> UploadOpenGoods(dac::Query& query, const std::string& mark);
// Stores the new mark; throws dac::DacError.
void UploadWriteMark(dac::Query& query, const std::string& mark);

}  // namespace cloud
