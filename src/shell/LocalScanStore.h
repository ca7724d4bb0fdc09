// The scanning handlers' store on the local database: every call runs as one step on the main thread,
// on the data module's connection, with statements kept on it across requests.
#pragma once

#include "service/ScanStore.h"

class LocalScanStore : public ScanStore {
 public:
  void StoreLines(const scan::UploadKind& kind, const std::vector<std::vector<std::string>>& lines,
                  const std::string& stockTakeBillNo) override;
  std::vector<std::vector<std::string>> ReadDownloadRows(const scan::DownloadKind& kind,
                                                         int32_t lineNumber) override;
  scan::DownloadTexts ReadDownloadTexts(const scan::DownloadKind& kind, int32_t lineNumber) override;
  // The stock-take exports run on the main thread, in upload order, once the settings form's one-shot
  // timer fires.
  void ArmStockTakeExport(const std::string& billNo) override;
};
