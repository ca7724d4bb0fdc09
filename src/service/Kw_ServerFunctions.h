// The scanning app's routes: bill and master-data uploads, master-data downloads, the online check.
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

class ScanStore;

// Offers the lower-cased path to the scanning app's routes; 200 when one handled it, else 0.
int DispatchScanRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params);

// The handlers of "/ZelBillup", "/Zelsync" and "/InOutNet"; each writes its reply and returns 200.
int HandleBillUpload(THttpServerRequest& ctx, RequestParams& params);
int HandleMasterDownload(THttpServerRequest& ctx, RequestParams& params);
int HandleOnlineCheck(THttpServerRequest& ctx, RequestParams& params);

// Second digit of the month, seconds, milliseconds and two random digits: 8 characters.
std::string NewScanBillNo();

// The store the scanning handlers use; nullptr (the start) makes every upload and download fail with
// kLocalDatabaseNotOpen. Set it before the service starts; the store outlives the service.
void SetScanStore(ScanStore* store);
ScanStore* GetScanStore();
