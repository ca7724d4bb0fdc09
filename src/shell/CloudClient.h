// The cloud service client: the one form POST (HttpPostForm), the endpoint text, the form encoding of the
// fields, the reading of the JSON reply envelope, the synchronisation marks, and the threads on which the
// cloud runs are made.
#pragma once

#include <rapidjson/document.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dac/Query.h"

inline constexpr char CloudAppId[] = "56139";
inline constexpr int kCloudConnectTimeoutMs = 5000;
inline constexpr int kCloudResponseTimeoutMs = 10000;

// POSTs the "name=value" entries as a form (entries without "=" are not sent) and writes the reply body,
// of any HTTP status, into reply. On any failure of the exchange reply is reset to empty. Never throws.
void HttpPostForm(const std::string& url, const std::vector<std::string>& fields,
                  std::optional<std::string>& reply, int connectTimeoutMs, int responseTimeoutMs);

namespace cloud {

inline constexpr int kCloudPort = 20213;

// The request body: entries in order joined by "&", name and value each form-encoded (kPercentForm).
std::string FormBody(const std::vector<std::string>& fields);

// name=value with the value trimmed, and name=value as it stands (constants).
std::string Field(const std::string& name, const std::string& value);
std::string ConstField(const std::string& name, const std::string& value);

// The host setting: QvSys.ini [Sys] CloudServiceHost, trimmed.
std::string CloudServiceHost();
// "http://" + host + ":" + port + "/ZelApi/"; the operation name is appended by the caller.
std::string CloudBaseText();
// Tests run their fake service on a port of their own; 0 restores the fixed port.
void SetCloudPortForTesting(int port);

// One exchange with the fixed time-outs: the trimmed reply text, or nullopt when the exchange failed.
std::optional<std::string> PostCloud(const std::string& url, const std::vector<std::string>& fields);

// Parses a trimmed reply; true only for a JSON object with at least one member. Numbers keep their digits
// as sent.
bool ParseCloudObject(const std::string& text, rapidjson::Document& doc);
// A member read as text: strings and numbers as written, booleans "true"/"false"; absent, null or
// anything else gives def.
std::string MemberText(const rapidjson::Value& object, const char* name, const std::string& def = "");

// The logged-in user's values that every request after the login carries.
struct CloudUser {
  std::string usercode, username, mastermobile, submobile;
};

// The mark of the SyncTime row syncName (compared exactly), or fallback when it is empty, missing or
// unreadable.
std::string ReadSyncMark(dac::Query& query, const std::string& syncName, const std::string& fallback);
// Sets LastSyncTime of the row named syncName; throws dac::DacError.
void WriteSyncMark(dac::Query& query, const std::string& syncName, const std::string& mark);

// Starts body on a new detached thread and counts it while it runs; an exception leaving body ends it.
void StartCloudThread(std::function<void()> body);
// Cloud threads that have not ended yet.
int ActiveCloudRuns();

}  // namespace cloud
