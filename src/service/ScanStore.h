// What the scanning handlers need of the local store. The handlers run on request threads and call it from
// there; an implementation takes the calls to wherever its database lives.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/ScanDownload.h"
#include "service/ScanUpload.h"

// The failure of a scanning call while no local database is open to take it.
inline constexpr const char* kLocalDatabaseNotOpen = "本地数据库没有打开";

class ScanStore {
 public:
  virtual ~ScanStore() = default;

  // Tests and inserts the lines of one upload (values in the order of the kind's members; a leading
  // "UpBillNo" when the kind uses it) in one transaction. When a line fails, nothing of the upload stays
  // stored and the call throws with that line's error. stockTakeBillNo is the BillNo of stock-take lines.
  virtual void StoreLines(const scan::UploadKind& kind, const std::vector<std::vector<std::string>>& lines,
                          const std::string& stockTakeBillNo) = 0;

  // The rows of the kind's table above lineNumber, each value as text in the kind's member order.
  virtual std::vector<std::vector<std::string>> ReadDownloadRows(const scan::DownloadKind& kind,
                                                                 int32_t lineNumber) = 0;
  // The same rows as one text; by default made from ReadDownloadRows. A store that can read its rows
  // straight into the one text does so, for large downloads.
  virtual scan::DownloadTexts ReadDownloadTexts(const scan::DownloadKind& kind, int32_t lineNumber);

  // Queues the stock-take export of billNo behind those already waiting and returns at once.
  virtual void ArmStockTakeExport(const std::string& billNo) = 0;
};
