/*
 * Passes the cloud sync's reads and writes to the cloud functions, handing them the module's
 * scratch queries. Those functions therefore work on the local connection through queries that
 * every other operation here also uses. A call must not overlap another use of UQyVx or UQyVx1.
 */
#include "shell/CloudClient.h"
#include "shell/CloudDownload.h"
#include "shell/CloudUpload.h"
#include "shell/Udb.h"

std::string TDataMdl::ReadSyncMark(const std::string& syncName, const std::string& fallback) {
  return cloud::ReadSyncMark(UQyVx, syncName, fallback);
}

void TDataMdl::WriteSyncMark(const std::string& syncName, const std::string& mark) {
  cloud::WriteSyncMark(UQyVx, syncName, mark);
}

std::string TDataMdl::UploadReadSyncTime() {
  return cloud::UploadReadSyncTime(UQyVx);
}

std::vector<std::vector<std::string>> TDataMdl::UploadOpenVendors(const std::string& mark) {
  return cloud::UploadOpenVendors(UQyVx, mark);
}

std::vector<std::vector<std::string>> TDataMdl::UploadOpenCustomers(const std::string& mark) {
  return cloud::UploadOpenCustomers(UQyVx, mark);
}

std::vector<std::vector<std::string>> TDataMdl::UploadOpenGoods(const std::string& mark) {
  return cloud::UploadOpenGoods(UQyVx, mark);
}

void TDataMdl::UploadWriteMark(const std::string& mark) {
  cloud::UploadWriteMark(UQyVx, mark);
}

void TDataMdl::StoreDownloadRows(int kind, const rapidjson::Value& rows) {
  // The download stores take both scratch queries, UQyVx1 first. The sync mark and upload
  // functions use only UQyVx.
  cloud::StoreDownloadRows(kind, rows, UQyVx1, UQyVx);
}

bool TDataMdl::StoreLegacyRows(int kind, const rapidjson::Value& rows,
                               const std::function<void(size_t index, bool notPresent)>& onRow,
                               const std::function<void(const std::string& error)>& onError) {
  return cloud::StoreLegacyRows(kind, rows, UQyVx1, UQyVx, onRow, onError);
}
