// The scanning app's handlers. They run on request threads: reading the upload and building the reply
// happen there, every use of the local connection runs in one main-thread step per request.
#include "service/Kw_ServerFunctions.h"

#include <atomic>
#include <exception>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/CommonRoutines.h"
#include "service/ApiReply.h"
#include "service/ScanDownload.h"
#include "service/ScanStore.h"
#include "service/ScanUpload.h"
#include "service/ZelLog.h"

namespace {

const char* const kUploadDone = "{\"code\":1,\"msg\":\"上传完成\"}";
const char* const kOnline = "{\"code\":1,\"msg\":\"联网\"}";

// Set by SetScanStore and read by every request thread, hence atomic; it stays null until a store
// is set.
std::atomic<ScanStore*> g_store{nullptr};

// Throws kLocalDatabaseNotOpen while no store is set. HandleMasterDownload answers that error
// itself; BillUploadReply lets it leave to the route table's failure reply.
ScanStore& Store() {
  ScanStore* store = g_store.load();
  if (!store) throw std::runtime_error(kLocalDatabaseNotOpen);
  return *store;
}

int RandomDigit() {
  // Each request thread seeds its own engine once, so the threads share no generator state and
  // need no lock.
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 9)(engine);
}

// Returns "" when Requesttype is missing, names no known kind, or a strict kind's upload has no
// members. It throws when Requesttype is not a whole number, e.g. "abc" throws
// NotAnIntegerMessage("abc").
std::string BillUploadReply(RequestParams& params) {
  const std::string js = scan::DecodeAmpersands(GetRequestParam(params, "Js"));
  // The decoded text is logged before any check, so rejected uploads are logged too.
  WriteZelLog(js, "");

  const std::string requestType = GetRequestParam(params, "Requesttype");
  if (requestType.empty()) return "";
  const auto type = scan::ParseWholeNumber(requestType);
  if (!type) throw std::runtime_error(scan::NotAnIntegerMessage(requestType));
  const scan::UploadKind* kind = scan::FindUploadKind(*type);
  if (!kind) return "";

  const scan::ParsedUpload upload = scan::ParseUpload(TrimText(js), *kind);
  const bool stockTake = kind->requestType == 3;
  // A stock take passes this check even without members.
  if (!upload.hasMembers && !stockTake && kind->strictMembers) return "";

  std::string billNo;
  // Only a stock take gets a bill number; the lines of other kinds are stored with an empty one.
  if (stockTake) billNo = scan::StockTakeBillNoAt(LocalNow(), RandomDigit(), RandomDigit());
  // With no lines nothing is stored, yet a stock take still logs its bill number and arms the
  // export.
  if (!upload.lines.empty()) Store().StoreLines(*kind, upload.lines, billNo);

  if (stockTake) {
    WriteZelLog("BillNo", billNo);
    Store().ArmStockTakeExport(billNo);
  }
  return kUploadDone;
}

}  // namespace

// Flattens the rows into one text plus the end offset of each member's cell, so each cell is the
// span from the previous end. Cells past the member count are ignored; a missing cell adds an
// empty span. E.g. with 3 members, the row {"a","bc"} gives texts "abc" and ends {1,3,3}.
scan::DownloadTexts ScanStore::ReadDownloadTexts(const scan::DownloadKind& kind, int32_t lineNumber) {
  scan::DownloadTexts out;
  for (const auto& row : ReadDownloadRows(kind, lineNumber))
    for (size_t i = 0; i < kind.members.size(); ++i) {
      if (i < row.size()) out.texts += row[i];
      out.ends.push_back(out.texts.size());
    }
  return out;
}

void SetScanStore(ScanStore* store) {
  g_store.store(store);
}

std::string NewScanBillNo() {
  return scan::NewScanBillNoAt(LocalNow(), RandomDigit(), RandomDigit());
}

int HandleBillUpload(THttpServerRequest& ctx, RequestParams& params) {
  return WriteReplyText(ctx, BillUploadReply(params));
}

int HandleMasterDownload(THttpServerRequest& ctx, RequestParams& params) {
  const std::string downloadType = GetRequestParam(params, "DownloadType");
  // A missing or non-numeric Linenumber reads as 0.
  const int32_t lineNumber = scan::ParseWholeNumber(GetRequestParam(params, "Linenumber")).value_or(0);
  WriteZelLog(downloadType, std::to_string(lineNumber));

  // A non-numeric DownloadType is looked up as 100. An unknown kind gets an empty reply, not a
  // failure.
  const scan::DownloadKind* kind = scan::FindDownloadKind(scan::ParseWholeNumber(downloadType).value_or(100));
  if (!kind) return WriteReplyText(ctx, "");
  std::string error;
  // A failure to open or read the store is caught here, logged under the download type and
  // answered with the failure reply.
  try {
    return WriteReplyText(ctx, scan::DownloadReply(*kind, Store().ReadDownloadTexts(*kind, lineNumber)));
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "Unknown error";
  }
  WriteZelLog(downloadType, error);
  return WriteFailureReply(ctx, error);
}

int HandleOnlineCheck(THttpServerRequest& ctx, RequestParams&) {
  return WriteReplyText(ctx, kOnline);
}
