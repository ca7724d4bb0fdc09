// The scanning app's routes: bill and master-data uploads, master-data downloads, the online check.
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

class ScanStore;

// The handlers of "/ZelBillup", "/Zelsync" and "/InOutNet", rows of the route table; each writes its reply
// and returns 200. A failure of the upload is left to the table's failure reply.
int HandleBillUpload(THttpServerRequest& ctx, RequestParams& params);
int HandleMasterDownload(THttpServerRequest& ctx, RequestParams& params);
int HandleOnlineCheck(THttpServerRequest& ctx, RequestParams& params);

// Second digit of the month, seconds, milliseconds and two random digits: 8 characters.
std::string NewScanBillNo();

// The store the scanning handlers use; nullptr (the start) makes every upload and download fail with
// kLocalDatabaseNotOpen. Set it before the service starts; the store outlives the service.
void SetScanStore(ScanStore* store);
