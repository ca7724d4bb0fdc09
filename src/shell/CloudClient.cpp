/*
 * Provides the transport and shared helpers for cloud runs. PostCloud encodes the name=value
 * fields with FormBody and sends them through HttpPostForm to a URL built from CloudBaseText. It
 * returns the trimmed body, which callers read with ParseCloudObject and MemberText. ReadSyncMark
 * and WriteSyncMark keep the per-name marks in the SyncTime table that bound each run, and
 * StartCloudThread runs work on detached threads while a shared atomic counts them for
 * ActiveCloudRuns.
 */
#include "shell/CloudClient.h"

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "core/CommonRoutines.h"
#include "core/PercentEncoding.h"
#include "core/ProgramState.h"
#include "dac/Transaction.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace {

// Read on each CloudBaseText call; a value above 0 replaces kCloudPort.
std::atomic<int> g_portForTesting{0};
std::atomic<int> g_activeRuns{0};
std::once_flag g_curlInit;

// Returning the full byte count tells curl to go on; any other count would make it abort the
// transfer.
size_t AppendBody(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// The ini path is this text with the file name appended directly; no separator is added here.
std::string ProgramDir() {
  return ExeDir.empty() ? ProgramFolder() : ExeDir;
}

}  // namespace

void HttpPostForm(const std::string& url, const std::vector<std::string>& fields,
                  std::optional<std::string>& reply, int connectTimeoutMs, int responseTimeoutMs) {
  try {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
      reply.reset();
      return;
    }
    // curl would add "Accept" and, for larger bodies, "Expect: 100-continue"; the service gets neither.
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/x-www-form-urlencoded; charset=utf-8");
    headers = curl_slist_append(headers, "Accept:");
    headers = curl_slist_append(headers, "Expect:");
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headerList(headers, curl_slist_free_all);
    std::string body = cloud::FormBody(fields);
    std::string received;
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get());
    // Keeps curl from using signals for its time-outs, since posts run on worker threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    // The response time-out starts once connected, so the whole exchange gets both.
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(connectTimeoutMs) + responseTimeoutMs);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
    if (curl_easy_perform(h) != CURLE_OK) {
      reply.reset();
      return;
    }
    // The body is appended to any text reply already holds; PostCloud starts it empty, so there it
    // is just the body.
    if (!reply) reply.emplace();
    *reply += received;
  } catch (...) {
    reply.reset();
  }
}

namespace cloud {

std::string FormBody(const std::vector<std::string>& fields) {
  std::string body;
  for (const auto& entry : fields) {
    // Splitting at the first '=' lets a value hold '=': "a=b=c" sends name a and value "b=c".
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    if (!body.empty()) body += '&';
    body += PercentEncode(entry.substr(0, eq), kPercentForm) + "=" +
            PercentEncode(entry.substr(eq + 1), kPercentForm);
  }
  return body;
}

std::string Field(const std::string& name, const std::string& value) {
  return name + "=" + TrimText(value);
}

std::string ConstField(const std::string& name, const std::string& value) {
  return name + "=" + value;
}

std::string CloudServiceHost() {
  IniFile ini(ProgramDir() + "QvSys.ini");
  return TrimText(ini.ReadString("Sys", "CloudServiceHost", "127.0.0.1"));
}

std::string CloudBaseText() {
  int port = g_portForTesting.load();
  return "http://" + CloudServiceHost() + ":" + std::to_string(port > 0 ? port : kCloudPort) + "/ZelApi/";
}

void SetCloudPortForTesting(int port) {
  g_portForTesting = port;
}

std::optional<std::string> PostCloud(const std::string& url, const std::vector<std::string>& fields) {
  // Starts as an empty string, so a successful exchange with an empty body gives "" rather than
  // nullopt.
  std::optional<std::string> reply(std::in_place);
  HttpPostForm(url, fields, reply, kCloudConnectTimeoutMs, kCloudResponseTimeoutMs);
  if (!reply) return std::nullopt;
  return TrimText(*reply);
}

bool ParseCloudObject(const std::string& text, rapidjson::Document& doc) {
  if (text.empty()) return false;
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.data(), text.size());
  return !doc.HasParseError() && doc.IsObject() && doc.MemberCount() > 0;
}

std::string MemberText(const rapidjson::Value& object, const char* name, const std::string& def) {
  if (!object.IsObject()) return def;
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) return def;
  const rapidjson::Value& v = it->value;
  if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
  if (v.IsBool()) return v.GetBool() ? "true" : "false";
  return def;
}

void StartCloudThread(std::function<void()> body) {
  // The run is counted before the thread exists, so ActiveCloudRuns never misses a run that is
  // starting; if creating the thread throws, the count is taken back and the exception passed on.
  ++g_activeRuns;
  try {
    std::thread([body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A run ends at its first failure; what it reports it has shown already.
      }
      // Reached after any exception from body, since all are caught above, so each started run is
      // uncounted exactly once.
      --g_activeRuns;
    }).detach();
  } catch (...) {
    --g_activeRuns;
    throw;
  }
}

int ActiveCloudRuns() {
  return g_activeRuns.load();
}

std::string ReadSyncMark(dac::Query& query, const std::string& syncName, const std::string& fallback) {
  std::string mark = fallback;
  dac::QueryScope scope(query);
  try {
    query.Close();
    query.SetSQL("select LastSyncTime from SyncTime where SyncName = :SyncName");
    query.SetParam("SyncName", syncName);
    query.Open();
    if (!query.Eof()) {
      std::string value = TrimText(query.FieldByName("LastSyncTime").AsString());
      // A blank stored mark is treated as missing, and the fallback is kept.
      if (!value.empty()) mark = value;
    }
  } catch (const std::exception&) {
    // Database errors are not passed on; the caller gets the fallback instead.
    mark = fallback;
  }
  return mark;
}

void WriteSyncMark(dac::Query& query, const std::string& syncName, const std::string& mark) {
  dac::QueryScope scope(query);
  query.Close();
  // Only an existing row is changed; the statement inserts no row, so a missing SyncName row stays
  // missing.
  query.SetSQL("update SyncTime set LastSyncTime = :LastSyncTime where SyncName = :SyncName");
  query.SetParam("LastSyncTime", mark);
  query.SetParam("SyncName", syncName);
  query.ExecSQL();
}

}  // namespace cloud
