/*
 * Serves the three SQL function routes through one path. RunSqlFunctionRoute reads the request
 * text from "json" or "apoststr", inflating it for "/poststrzip". RunRequestText parses that text
 * as a JSON object and dispatches on its "function" member, and the chosen function returns the
 * reply text. "sqlfromstr" passes "sql" to RunSqlStep, "storedproc" calls a procedure on a pooled
 * connection, and the stored-file functions go to RunStoredFileFunction. An exception thrown while
 * running becomes a failure reply carrying the request text; only an undecodable "/poststrzip"
 * payload reaches the HTTP layer.
 */
#include "service/SqlFunctions.h"

#include <exception>
#include <string>

#include "core/CommonRoutines.h"
#include "dac/ProcedureName.h"
#include "service/ApiReply.h"
#include "service/ClientJson.h"
#include "service/NamedConnection.h"
#include "service/PooledTransaction.h"
#include "service/SqlFunctionKit.h"
#include "service/SqlHandlers.h"
#include "service/UniConPool.h"
#include "service/UrlCoding.h"
#include "service/UserSqlFiles.h"
#include "service/Vx_DataSetAndJSON.h"

namespace {

// kEmptyJson answers "/sqljson" and kEmptyPostStr both "apoststr" routes, chosen in
// RunRequestText.
constexpr const char* kEmptyJson = "客户端上传的JSON值为空";
constexpr const char* kEmptyPostStr = "客户端上传的json值为空";
constexpr const char* kNoFunction = "客户端上传的JSON格式有错误，没有指定function值";
constexpr const char* kNoSql = "客户端上传的JSON格式有错误，没有指定sql值";
constexpr const char* kEmptySql = "sql不能为空";
constexpr const char* kNoProcName = "客户端上传的JSON格式有错误，没有指定storedprocname值";
constexpr const char* kEmptyProcName =
    "客户端上传的JSON格式有错误，storedprocname值要为一个合法的存储过程名称且不能为空";
constexpr const char* kBadParameter = "客户端上传的JSON格式有错误，parameter值格式可能有误";
constexpr const char* kBadResultParams = "客户端上传的JSON格式有错误，resultparams值格式可能有误";
constexpr const char* kRequestWas = "，您提交的信息为：";

// A missing "sql" and an empty one get different fixed messages; a non-string "sql" runs as its
// JsonElementText.
std::string RunSqlFromStr(const SqlFunctionRequest& request) {
  const auto sql = RequestMemberText(request.object, "sql");
  if (!sql) return SqlFailureReply(kNoSql);
  if (sql->empty()) return SqlFailureReply(kEmptySql);
  return RunSqlStep(request, *sql);
}

// The object follows the order of the "resultparams" array, and a null names gives "{}". A null
// output value is written as "". A name absent from params throws DacError, which RunStoredProc
// answers with the encoded failure.
std::string OutputParameterObject(const rapidjson::Value* names, const dac::Params& params) {
  std::string out = "{";
  if (names)
    for (const auto& element : names->GetArray()) {
      const std::string name = JsonElementText(element);
      const dac::Param* p = params.Find(name);
      if (!p) throw dac::DacError("Parameter '" + name + "' not found");
      // Size above 1 means a member already follows "{", so commas go only between members.
      if (out.size() > 1) out += ',';
      AppendJsonString(out, name);
      out += ':';
      AppendJsonString(out, p->value.IsNull() ? std::string() : p->value.AsString());
    }
  out += '}';
  return out;
}

std::string RunStoredProc(const SqlFunctionRequest& request) {
  const auto name = RequestMemberText(request.object, "storedprocname");
  if (!name) return SqlFailureReply(kNoProcName);
  if (name->empty()) return SqlFailureReply(kEmptyProcName);
  std::string cnstr;
  // An unknown "cnstr" fails before any pooled connection is borrowed.
  if (auto missing = MissingNamedConnection(request, cnstr)) return *missing;

  PooledConnectionGuard c(ConnectionPool.get());
  try {
    // The name goes into the call text: refused before anything is sent to the server.
    dac::SplitProcedureName(*name);
    // An exhausted pool is thrown inside the try so it gets the encoded failure carrying the
    // request text.
    if (!c) throw dac::DacError(PoolExhaustedText());
    UseNamedConnection(*c, cnstr);
    c->Connect();
    dac::Params params;
    if (const rapidjson::Value* given = RequestMember(request.object, "parameter")) {
      if (!given->IsObject()) return SqlFailureReply(kBadParameter);
      // Every member becomes a text value, numbers and booleans included, through JsonElementText.
      for (const auto& m : given->GetObject())
        params[std::string(m.name.GetString(), m.name.GetStringLength())].value =
            dac::Value::Text(JsonElementText(m.value));
    }
    // The layer always reads output values back, so "/sqljson"'s ReturnParams has nothing more to set.
    BudgetCharge rowsCharge(request.budget);
    // Rows are charged to the request's budget as they are fetched; passing it throws RowRefused.
    const dac::Connection::RowGuard guard = BudgetRowGuard(rowsCharge);
    const dac::ExecResult result = c->ExecProc(*name, params, &guard);
    const rapidjson::Value* names = RequestMember(request.object, "resultparams");
    // "resultparams" is checked only after the call, so a malformed one still runs the procedure.
    if (names && !names->IsArray()) return SqlFailureReply(kBadResultParams);
    const std::string outputs = OutputParameterObject(names, params);
    // With no result set, "code" is rowsAffected; otherwise it is the row count of the last set.
    // For example, sets of 3 and 7 rows give code 7.
    if (result.resultSets.empty())
      return "{\"code\":" + std::to_string(result.rowsAffected) + ",\"msg\":" + outputs + "}";
    return RowsReply(request.route, result.resultSets.back().rows.size(), outputs, result.resultSets,
                     ReadRowsOptions(request.object));
  } catch (const dac::RowRefused&) {
    // A refused row answers with kResultTooLargeText rather than the exception's own text.
    return SqlEncodedFailureReply(kResultTooLargeText + std::string(kRequestWas) + request.text);
  } catch (const std::exception& e) {
    return SqlEncodedFailureReply(e.what() + std::string(kRequestWas) + request.text);
  }
}

// The request text: parsed, its "function" read and run.
std::string RunRequestText(SqlRoute route, const RequestParams& params, const std::string& appid,
                           const std::string& text, RequestBudget* budget) {
  if (text.empty()) return SqlFailureReply(route == SqlRoute::SqlJson ? kEmptyJson : kEmptyPostStr);
  rapidjson::Document doc;
  if (!ParseClientJson(doc, text)) return SqlRequestFailureReply(text, ClientJsonErrorText(doc));
  if (!doc.IsObject()) return SqlRequestFailureReply(text, "JSON value is not an object");
  const auto function = RequestMemberText(doc, "function");
  if (!function) return SqlFailureReply(kNoFunction);
  // The name is compared in lower case, so "SqlFromStr" runs RunSqlFromStr.
  const std::string name = qvurl::AsciiLower(*function);
  // request refers to doc and text, which live only until this function returns.
  const SqlFunctionRequest request{route, params, doc, text, appid, budget};
  if (name == "sqlfromstr") return RunSqlFromStr(request);
  if (name == "storedproc") return RunStoredProc(request);
  if (name == "createsqlfile" || name == "deletesqlfile" || name == "sqlfromfile")
    return RunStoredFileFunction(name, request);
  return "";
}

int RunSqlFunctionRoute(SqlRoute route, THttpServerRequest& ctx, RequestParams& params) {
  const std::string appid = GetRequestParam(params, "appid");
  // "/sqljson" reads "json"; both other routes read "apoststr".
  std::string text = GetRequestParam(params, route == SqlRoute::SqlJson ? "json" : "apoststr");
  // An undecodable payload fails the request as a whole: the exception reaches the HTTP layer.
  if (route == SqlRoute::PostStrZip) text = DecodePostStrZip(text);
  std::string reply;
  try {
    reply = RunRequestText(route, params, appid, text, ctx.Budget);
  } catch (const std::exception& e) {
    // The failure carries the decoded text for "/poststrzip", not the Base64.
    reply = SqlRequestFailureReply(text, e.what());
  }
  return WriteReplyText(ctx, reply);
}

}  // namespace

// Each handler only fixes the route; RunSqlFunctionRoute does all the work.
int HandleSqlJson(THttpServerRequest& ctx, RequestParams& params) {
  return RunSqlFunctionRoute(SqlRoute::SqlJson, ctx, params);
}

int HandlePostStr(THttpServerRequest& ctx, RequestParams& params) {
  return RunSqlFunctionRoute(SqlRoute::PostStr, ctx, params);
}

int HandlePostStrZip(THttpServerRequest& ctx, RequestParams& params) {
  return RunSqlFunctionRoute(SqlRoute::PostStrZip, ctx, params);
}
