#include "service/http/ReplyHead.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "service/UrlCoding.h"
#include "service/http/Asio.h"

namespace qvhttp {

namespace {

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

ReplyHeaderLines::ReplyHeaderLines(std::string_view lines) {
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find('\n', pos);
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    if (value.find('\r') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
    lines_.push_back({name, value});
  }
}

std::string_view ReplyHeaderLines::Value(std::string_view name) const {
  for (const auto& l : lines_)
    if (qvurl::AsciiIEquals(l.name, name)) return l.value;
  return {};
}

bool ReplyHeaderLines::Has(std::string_view name) const {
  for (const auto& l : lines_)
    if (qvurl::AsciiIEquals(l.name, name)) return true;
  return false;
}

const std::string& DateHeaderNow() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = time(nullptr);
  if (now != last) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm tm;
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text = buf;
    last = now;
  }
  return text;
}

void BuildHead(OutReply& r, unsigned code, const ReplyOptions& options, const ReplyHeaderLines& lines,
               std::string_view contentType, bool gzipped) {
  std::string& h = r.head;
  h.reserve(512);
  h += options.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  h += std::to_string(code);
  h += ' ';
  std::string_view reason = http::obsolete_reason(http::int_to_status(code));
  h.append(reason.empty() || reason.front() == '<' ? std::string_view("Status") : reason);
  h += "\r\nDate: ";
  h += DateHeaderNow();
  h += "\r\n";
  for (const auto& [name, value] : lines.Lines()) {
    if (qvurl::AsciiIEquals(name, "Content-Length") || qvurl::AsciiIEquals(name, "Transfer-Encoding") ||
        qvurl::AsciiIEquals(name, "Connection") || qvurl::AsciiIEquals(name, "Date") ||
        (!contentType.empty() && qvurl::AsciiIEquals(name, "Content-Type")) ||
        (gzipped && qvurl::AsciiIEquals(name, "Content-Encoding")))
      continue;
    h.append(name);
    h += ": ";
    h.append(value);
    h += "\r\n";
  }
  if (!contentType.empty()) {
    h += "Content-Type: ";
    h.append(contentType);
    h += "\r\n";
  }
  if (gzipped) h += "Content-Encoding: gzip\r\n";
  h += "Content-Length: ";
  h += std::to_string(r.BodySize());
  h += "\r\n";
  if (!options.keepAlive && options.version >= 11) h += "Connection: close\r\n";
  if (options.keepAlive && options.version == 10) h += "Connection: keep-alive\r\n";
  h += "\r\n";
}

}  // namespace qvhttp
