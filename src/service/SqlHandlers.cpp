#include "service/SqlHandlers.h"

#include <malloc.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string_view>

#include "core/CommonRoutines.h"
#include "service/ApiReply.h"
#include "service/ClientJson.h"
#include "service/NamedConnection.h"
#include "service/PooledTransaction.h"
#include "service/UniConPool.h"
#include "service/Vx_DataSetAndJSON.h"

namespace {

constexpr const char* kStatementWas = "客户端提交的sql语句为：";
constexpr const char* kNoNamedConnection = "没有找到客户端指定的数据连接字符串名称";
constexpr const char* kBadArray = "客户端上传的TJSONArray格式有错误";

// Bytes one row of a result holds in memory.
uint64_t RowBytes(const std::vector<dac::Value>& row) {
  uint64_t n = sizeof row + row.capacity() * sizeof(dac::Value);
  for (const dac::Value& v : row) n += v.Bytes().size();
  return n;
}

// What the JSON text of one row will take, at the least: its values and their punctuation (an escaped or
// Base64 value takes more, charged once it is written).
uint64_t RowJsonBytes(const std::vector<dac::Value>& row) {
  uint64_t n = 4;
  for (const dac::Value& v : row) n += v.Bytes().size() + 12;
  return n;
}

uint64_t ResultSetBytes(const dac::ResultSet& rows) {
  uint64_t n = sizeof rows;
  for (const auto& row : rows.rows) n += RowBytes(row);
  return n;
}

uint64_t JsonTextBytes(const dac::ResultSet& rows) {
  uint64_t n = 64;
  for (const dac::FieldDef& f : rows.fields) n += f.name.size() + 48;
  for (const auto& row : rows.rows) n += RowJsonBytes(row);
  return n;
}

std::string_view TrimControls(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 0x20) --e;
  return s.substr(b, e - b);
}

void AppendMemberName(std::string& out, size_t index) {
  out += out.empty() ? '{' : ',';
  out += '"';
  out += std::to_string(index + 1);
  out += "\":";
}

void AppendEntry(std::string& out, size_t index, int64_t code, const std::string& msg) {
  AppendMemberName(out, index);
  out += "{\"code\":";
  out += std::to_string(code);
  out += ",\"msg\":\"";
  out += msg == "ok" ? msg : JsonEscapeAscii(msg);
  out += "\"}";
}

std::string SingleFailure(const std::string& msg) {
  std::string out;
  AppendEntry(out, 0, -1, msg);
  out += '}';
  return out;
}

// Runs one element of the batch and appends its entry. The reply, as it grows, and the rows while they are
// written out are charged to replyCharge's budget; a result that passes it fails its statement.
void RunStatement(TUniConnection& c, const std::string& s, size_t index, std::string& reply,
                  BudgetCharge& replyCharge) {
  const bool write = SqlIsWrite(s);
  const bool transaction = SqlNeedsTransaction(s);
  // A failed rollback is ignored: the statement is answered as failed either way.
  constexpr auto kIgnore = PooledTransaction::FailedRollback::Ignore;
  std::optional<PooledTransaction> tx;
  try {
    c.Connect();
    if (transaction) {
      // A transaction a previous request left open is committed first, as the route always did; when
      // that commit fails its work is rolled back, so no lock stays on the pooled connection.
      if (c.InTransaction()) c.Commit();
      tx.emplace(c, kIgnore);
    }
  } catch (const std::exception& e) {
    PooledTransaction(c, kIgnore, PooledTransaction::kHeldOpen).Rollback();
    AppendEntry(reply, index, -1, e.what() + std::string(kStatementWas) + s);
    return;
  }

  // Rows are charged as they are fetched, with the text they will make, so that a result past the budget
  // ends its statement then instead of once it is whole.
  BudgetCharge rowsCharge(replyCharge.budget());
  const dac::Connection::RowGuard guard = BudgetRowGuard(rowsCharge);
  dac::ExecResult result;
  try {
    dac::Params params;
    result = c.Execute(s, params, &guard);
  } catch (const dac::RowRefused&) {
    if (tx) tx->Rollback();
    AppendEntry(reply, index, -1, kResultTooLargeText + std::string(kStatementWas) + s);
    return;
  } catch (const std::exception& e) {
    if (tx) tx->Rollback();
    AppendEntry(reply, index, -1, e.what() + std::string(kStatementWas) + s);
    return;
  }

  try {
    if (tx) tx->Commit();
  } catch (const std::exception& e) {
    tx->Rollback();
    AppendEntry(reply, index, -1, e.what() + std::string(kStatementWas) + s);
    return;
  }

  if (write || result.resultSets.empty()) {
    AppendEntry(reply, index, result.rowsAffected, "ok");
    return;
  }
  const dac::ResultSet& rows = result.resultSets.front();
  // From here the rows hold their own size and the reply its text.
  if (!rowsCharge.Hold(ResultSetBytes(rows)) || !replyCharge.Hold(reply.size() + JsonTextBytes(rows))) {
    result = {};
    AppendEntry(reply, index, -1, kResultTooLargeText + std::string(kStatementWas) + s);
    (void)replyCharge.Hold(reply.capacity());
    return;
  }
  AppendMemberName(reply, index);
  reply += "{\"code\":";
  reply += std::to_string(rows.rows.size());
  reply += ",\"msg\":\"ok\",\"data\":";
  AppendDataSetJsonArrayText(reply, rows, true, false);
  reply += '}';
  // Written now: its true size is held, even where escapes made it larger than foreseen.
  (void)replyCharge.Hold(reply.capacity());
}

std::string RunBatch(RequestParams& params, BudgetCharge& replyCharge) {
  PooledConnectionGuard connection(ConnectionPool.get());
  if (!connection) return SingleFailure(PoolExhaustedText());

  const std::string cnstr = GetRequestParam(params, "cnstr");
  const std::string name = DefaultIfBlank(cnstr, "default");
  if (NamedConnectionText(name).empty())
    return SingleFailure(kNoNamedConnection + (TrimControls(cnstr).empty() ? std::string() : cnstr));
  UseNamedConnection(*connection, cnstr);

  const std::string sql = GetRequestParam(params, "sql");
  rapidjson::Document doc;
  if (!ParseClientJson(doc, sql)) return SingleFailure(kBadArray + ClientJsonErrorText(doc));
  if (!doc.IsArray()) return SingleFailure(kBadArray + std::string("JSON value is not an array"));

  std::string reply;
  size_t index = 0;
  for (const auto& element : doc.GetArray())
    RunStatement(*connection, JsonElementText(element), index++, reply, replyCharge);
  if (!reply.empty()) reply += '}';
  return reply;
}

}  // namespace

const char* const kResultTooLargeText =
    "查询结果太大，超出了服务的内存预算，请缩小查询范围 (the result is larger than the server's in-flight "
    "memory budget; narrow the query)。";

dac::Connection::RowGuard BudgetRowGuard(BudgetCharge& charge) {
  return
      [&charge](const std::vector<dac::Value>& row) { return charge.Add(RowBytes(row) + RowJsonBytes(row)); };
}

std::string JsonElementText(const JsonValue& v) {
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsTrue()) return "true";
  if (v.IsFalse()) return "false";
  if (v.IsNull()) return "null";
  if (v.IsInt64()) return std::to_string(v.GetInt64());
  if (v.IsUint64()) return std::to_string(v.GetUint64());
  if (v.IsDouble()) return dac::FormatFloat(v.GetDouble());
  return "";
}

std::string PoolExhaustedText() {
  const int n = ConnectionPool ? ConnectionPool->MaxCacheSize() : 0;
  return "No free database connection in the pool (all " + std::to_string(n) + " in use)";
}

bool SqlIsWrite(const std::string& statement) {
  std::string head(TrimControls(statement).substr(0, 6));
  for (char& ch : head)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  return head == "insert" || head == "update" || head == "delete";
}

bool SqlNeedsTransaction(const std::string& statement) {
  const std::string_view trimmed = TrimControls(statement);
  const auto count = std::count(statement.begin(), statement.end(), ';');
  if (!trimmed.empty() && trimmed.back() == ';') return count >= 2;
  return count >= 1;
}

int HandleSqlBatch(THttpServerRequest& ctx, RequestParams& params) {
  std::string reply;
  BudgetCharge replyCharge(ctx.Budget);
  try {
    reply = RunBatch(params, replyCharge);
  } catch (const std::exception& e) {
    reply = SingleFailure(e.what());
  }
  ctx.OutContent = std::move(reply);
  ctx.OutContentType = kTextHtmlUtf8;
  return 200;
}

void KeepHeapForLargeReplies() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}
