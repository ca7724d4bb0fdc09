// What the SQL functions share, whichever route and unit runs them: the request a function has at hand,
// the run-SQL step, the replies and the reading of request members, and the "/poststrzip" encoding.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dac/Dac.h"
#include "service/HttpRequestContext.h"

enum class SqlRoute { SqlJson, PostStr, PostStrZip };

// What a function has at hand.
struct SqlFunctionRequest {
  SqlRoute route;
  const RequestParams& params;      // "cnstr" and the others, read with GetRequestParam
  const rapidjson::Value& object;   // the request object
  const std::string& text;          // the request text (decoded for "/poststrzip")
  const std::string& appid;         // "appid" as sent
  RequestBudget* budget = nullptr;  // the request's share of the in-flight budget, for the rows fetched
};

// The run-SQL step on the text sql: the named connection of "cnstr", a pooled connection, a write in a
// transaction of its own (rolled back on failure) or a query with all its result sets; the reply text in
// the route's form. prepare, when given, runs once the connection is open and returns the text to run
// (a stored file's placeholders); its failure, like any other, is answered with the URL-encoded message
// that carries the text as run.
using SqlTextPreparer = std::function<std::string(dac::Connection& connection, const std::string& sql)>;
std::string RunSqlStep(const SqlFunctionRequest& request, const std::string& sql,
                       const SqlTextPreparer& prepare = {});

// --- rows

// "needfielddef" and "needfieldname": the field definitions, and rows as objects named by field.
struct RowsOptions {
  bool withMeta = true;
  bool asObjects = false;
};
RowsOptions ReadRowsOptions(const rapidjson::Value& object);

// The reply of rows: msgJson is the "msg" value as JSON (a quoted text or an object); the rows are
// compressed for "/poststrzip".
std::string RowsReply(SqlRoute route, size_t code, std::string_view msgJson,
                      const std::vector<dac::ResultSet>& sets, const RowsOptions& options);

// The failure reply when "cnstr" (read into cnstr) names no connection; nullopt when it names one.
std::optional<std::string> MissingNamedConnection(const SqlFunctionRequest& request, std::string& cnstr);

// --- replies and members, for the functions

// {"code":-1,"msg":"<message>"} with the message as it stands (a fixed text).
std::string SqlFailureReply(std::string_view message);
// {"code":-1,"msg":"<text URL-encoded>"} (PercentEncode with kPercentParamName; the client URL-decodes
// "msg").
std::string SqlEncodedFailureReply(const std::string& text);
// The URL-encoded "客户端提交的字符串为:" + request text + "  系统错误提示" + failure text.
std::string SqlRequestFailureReply(const std::string& requestText, const std::string& failure);
// {"code":0,"msg":"ok"}.
std::string SqlOkReply();

// The first member of that name, or null; the member's text is JsonElementText (SqlHandlers.h).
const rapidjson::Value* RequestMember(const rapidjson::Value& object, const char* name);
std::optional<std::string> RequestMemberText(const rapidjson::Value& object, const char* name);

// A boolean of a request: JSON true/false, those words in any letter case, or a number (JSON or text)
// that is true unless zero; anything else throws "'<text>' is not a valid boolean value".
bool RequestBoolean(const rapidjson::Value& value);

// --- "/poststrzip" encoding

// Largest text that a request inflates to; beyond it the request fails as a whole.
inline constexpr size_t kMaxInflatedBytes = 64u * 1024 * 1024;

// The request text of "apoststr": strict Base64, one complete zlib stream, UTF-16LE text. Throws
// std::runtime_error when it cannot be decoded (empty, which is no zlib stream, included).
std::string DecodePostStrZip(std::string_view apoststr);
// Appends the Base64 of one zlib stream (default level) of text in UTF-16LE, made in chunks.
void AppendPostStrZip(std::string& out, std::string_view utf8Text);
