// The scanning app's handlers. They run on request threads: reading the upload and building the reply
// happen there, every use of the local connection runs in one main-thread step per request.
#include "service/Kw_ServerFunctions.h"

#include <QString>
#include <QTimer>

#include <exception>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "dac/Query.h"
#include "platform/MainThread.h"
#include "service/ScanDownload.h"
#include "service/ScanUpload.h"
#include "service/Vx_ServerFunctions.h"
#include "service/ZelLog.h"
#include "shell/CommonRoutines.h"
#include "shell/ProgramState.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"

namespace {

const char* const kUploadDone = "{\"code\":1,\"msg\":\"上传完成\"}";
const char* const kOnline = "{\"code\":1,\"msg\":\"联网\"}";

std::string FailureReply(const std::string& message) {
  return "{\"code\":-1,\"msg\":\"" + JsonEscapeMessage(message) + "\"}";
}

void Reply(THttpServerRequest& ctx, const std::string& text) {
  WriteResponseText(ctx, text);
  ctx.OutContentType = kTextHtmlUtf8;
}

std::string AsciiLower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

int RandomDigit() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, 9)(engine);
}

dac::Query& ScratchQuery() {
  if (!DataMdl) throw std::runtime_error("The local database is not open");
  return DataMdl->UQyVx;
}

// After a failed line the lines before it stay stored, so the transaction is committed, not undone.
void CommitAfterFailure(dac::Connection& c) {
  try {
    if (c.InTransaction()) c.Commit();
  } catch (...) {
    try {
      c.Rollback();
    } catch (...) {
    }
  }
}

// The line-by-line test and insert: where one statement for all lines failed, this stores the lines before
// the failing one and fails with that line's error.
void StoreLinesOneByOne(dac::Query& q, const scan::UploadKind& kind,
                        const std::vector<std::vector<std::string>>& lines,
                        const std::string& stockTakeBillNo) {
  q.SetSQL(scan::InsertSql(kind));
  const std::vector<std::string> names = scan::InsertParamNames(kind);
  for (const auto& values : lines) {
    size_t v = 0, col = 0;
    if (kind.hasBillColumns) {
      q.SetParam(names[0], kind.usesLineBillNo ? values[v++] : stockTakeBillNo);
      q.SetParam(names[1], std::string(kind.billType));
      col = 2;
    }
    for (; col < names.size(); ++col) q.SetParam(names[col], values[v++]);
    q.ExecSQL();
  }
}

// Tests and inserts the lines in one transaction on the main thread: one statement for all of them, and
// line by line only when that statement fails.
void StoreLines(const scan::UploadKind& kind, const std::vector<std::vector<std::string>>& lines,
                const std::string& stockTakeBillNo) {
  const std::string batchSql = scan::BatchInsertSql(kind);
  const std::string linesJson = scan::LinesJson(scan::DropRepeatedKeys(kind, lines));
  RunOnMainThread([&] {
    dac::Query& q = ScratchQuery();
    dac::Connection* c = q.GetConnection();
    const bool own = c && c->Connected() && !c->InTransaction();
    if (own) c->StartTransaction();
    try {
      try {
        q.SetSQL(batchSql);
        q.SetParam("Lines", linesJson);
        if (kind.hasBillColumns) q.SetParam("BillType", std::string(kind.billType));
        if (kind.hasBillColumns && !kind.usesLineBillNo) q.SetParam("BillNo", stockTakeBillNo);
        q.ExecSQL();
      } catch (const dac::DacError&) {
        // The failed statement stored nothing; the lines are stored one by one up to the failing one.
        StoreLinesOneByOne(q, kind, lines, stockTakeBillNo);
      }
    } catch (...) {
      q.Close();
      if (own) CommitAfterFailure(*c);
      throw;
    }
    q.Close();
    if (own) {
      try {
        c->Commit();
      } catch (...) {
        try {
          c->Rollback();
        } catch (...) {
        }
        throw;
      }
    }
  });
}

// The stock-take export runs on the main thread once the form's one-shot timer fires.
void ArmStockTakeExport(const std::string& billNo) {
  QueueOnMainThread([billNo] {
    if (!FFormSet) return;
    FFormSet->ABillNo = QString::fromStdString(billNo);
    FFormSet->TimerExpData->start();
  });
}

std::string BillUploadReply(RequestParams& params) {
  const std::string js = scan::DecodeAmpersands(GetRequestParam(params, "Js"));
  WriteZelLog(js, "");

  const std::string requestType = GetRequestParam(params, "Requesttype");
  if (requestType.empty()) return "";
  const auto type = scan::ParseWholeNumber(requestType);
  if (!type) throw std::runtime_error(scan::NotAnIntegerMessage(requestType));
  const scan::UploadKind* kind = scan::FindUploadKind(*type);
  if (!kind) return "";

  const scan::ParsedUpload upload = scan::ParseUpload(TrimText(js), *kind);
  const bool stockTake = kind->requestType == 3;
  if (!upload.hasMembers && !stockTake && kind->strictMembers) return "";

  std::string billNo;
  if (stockTake) billNo = scan::StockTakeBillNoAt(LocalNow(), RandomDigit(), RandomDigit());
  if (!upload.lines.empty()) StoreLines(*kind, upload.lines, billNo);
  if (!upload.lineError.empty()) throw std::runtime_error(upload.lineError);

  if (stockTake) {
    WriteZelLog("BillNo", billNo);
    ArmStockTakeExport(billNo);
  }
  return kUploadDone;
}

struct DownloadRows {
  std::vector<std::vector<std::string>> rows;
};

DownloadRows ReadDownloadRows(const scan::DownloadKind& kind, int32_t lineNumber) {
  DownloadRows out;
  RunOnMainThread([&] {
    dac::Query& q = ScratchQuery();
    q.SetSQL(scan::DownloadSql(kind));
    q.SetParam("Linenumber", dac::Value::Int(lineNumber));
    q.Open();
    const auto& data = q.Data();
    out.rows.reserve(data.rows.size());
    for (const auto& row : data.rows) {
      std::vector<std::string> values;
      values.reserve(row.size());
      for (const auto& v : row) values.push_back(v.AsString());
      out.rows.push_back(std::move(values));
    }
    q.Close();
  });
  return out;
}

}  // namespace

std::string NewScanBillNo() {
  return scan::NewScanBillNoAt(LocalNow(), RandomDigit(), RandomDigit());
}

int HandleBillUpload(THttpServerRequest& ctx, RequestParams& params) {
  std::string reply;
  try {
    reply = BillUploadReply(params);
  } catch (const std::exception& e) {
    reply = FailureReply(e.what());
  } catch (...) {
    reply = FailureReply("Unknown error");
  }
  Reply(ctx, reply);
  return 200;
}

int HandleMasterDownload(THttpServerRequest& ctx, RequestParams& params) {
  const std::string downloadType = GetRequestParam(params, "DownloadType");
  const int32_t lineNumber = scan::ParseWholeNumber(GetRequestParam(params, "Linenumber")).value_or(0);
  WriteZelLog(downloadType, std::to_string(lineNumber));

  const scan::DownloadKind* kind = scan::FindDownloadKind(scan::ParseWholeNumber(downloadType).value_or(100));
  std::string reply;
  if (kind) {
    std::optional<std::string> error;
    try {
      reply = scan::DownloadReply(*kind, ReadDownloadRows(*kind, lineNumber).rows);
    } catch (const std::exception& e) {
      error = e.what();
    } catch (...) {
      error = "Unknown error";
    }
    if (error) {
      reply = FailureReply(*error);
      WriteZelLog(downloadType, *error);
    }
  }
  Reply(ctx, reply);
  return 200;
}

int HandleOnlineCheck(THttpServerRequest& ctx, RequestParams&) {
  Reply(ctx, kOnline);
  return 200;
}

int DispatchScanRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params) {
  if (lowerPath == AsciiLower(ApiRootPath + "/ZelBillup")) return HandleBillUpload(ctx, params);
  if (lowerPath == AsciiLower(ApiRootPath + "/Zelsync")) return HandleMasterDownload(ctx, params);
  if (lowerPath == AsciiLower(ApiRootPath + "/InOutNet")) return HandleOnlineCheck(ctx, params);
  return 0;
}
