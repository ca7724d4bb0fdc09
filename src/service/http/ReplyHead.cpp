/*
 * Parses the header lines a callback supplies and builds the reply head. The head is the status
 * line, a cached Date, the callback's lines minus those written here, then Content-Type,
 * Content-Encoding, Content-Length and Connection. Each thread keeps its last short parsed block,
 * so the same text again is not parsed again. A block that is parsed and cached gets a new nonzero
 * generation from a global counter. CallbackLines then reuses its last output only for the same
 * generation and the same flags.
 */
#include "service/http/ReplyHead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <ctime>

#include "service/UrlCoding.h"
#include "service/http/Asio.h"

namespace qvhttp {

namespace {

// Built at compile time and true for letters, digits and the listed symbols, the characters a
// header name may hold.
constexpr std::array<bool, 256> MakeTokenChars() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c)
    t[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
// Every reply's header lines go through this: a table, not a search per character.
constexpr std::array<bool, 256> kTokenChars = MakeTokenChars();

bool IsTokenChar(char c) {
  return kTokenChars[static_cast<unsigned char>(c)];
}

// The lines the HTTP layer writes itself, whatever the callback wrote.
bool IsLeftOut(std::string_view name, bool ownContentType, bool gzipped) {
  // A switch on the length first means most names are dismissed with no string compare: "Server",
  // six characters long, returns false at once.
  switch (name.size()) {
    case 4:
      return qvurl::AsciiIEquals(name, "Date");
    case 10:
      return qvurl::AsciiIEquals(name, "Connection");
    case 12:
      return ownContentType && qvurl::AsciiIEquals(name, "Content-Type");
    case 14:
      return qvurl::AsciiIEquals(name, "Content-Length");
    case 16:
      return gzipped && qvurl::AsciiIEquals(name, "Content-Encoding");
    case 17:
      return qvurl::AsciiIEquals(name, "Transfer-Encoding");
    default:
      return false;
  }
}

// Blocks longer than this are parsed every time rather than copied.
constexpr size_t kReusedBlockMaxBytes = 8 * 1024;
// Generation 0 means not cached, so the first block cached gets 1.
std::atomic<uint64_t> g_lastGeneration{0};

struct LineSpan {
  // Offsets, not views, so the cached spans can be laid over any text equal to the cached copy.
  uint32_t name, nameLength, value, valueLength;
};

struct ParsedBlock {
  std::string text;
  boost::container::small_vector<LineSpan, 16> spans;
  uint64_t generation = 0;
};

}  // namespace

ReplyHeaderLines::ReplyHeaderLines(std::string_view text) {
  thread_local ParsedBlock last;
  // For equal text, the same offsets pick out the same names and values, so views are rebuilt into
  // the caller's text without parsing.
  if (last.generation != 0 && text == last.text) {
    for (const auto& s : last.spans)
      lines_.push_back({text.substr(s.name, s.nameLength), text.substr(s.value, s.valueLength)});
    generation_ = last.generation;
    return;
  }
  Parse(text);
  // Empty or over-long text gets no generation, so CallbackLines rebuilds its output for it each
  // time.
  if (text.empty() || text.size() > kReusedBlockMaxBytes) return;
  last.text.assign(text);
  last.spans.clear();
  for (const auto& l : lines_)
    last.spans.push_back(
        {static_cast<uint32_t>(l.name.data() - text.data()), static_cast<uint32_t>(l.name.size()),
         static_cast<uint32_t>(l.value.data() - text.data()), static_cast<uint32_t>(l.value.size())});
  // fetch_add makes each generation unique across threads.
  last.generation = generation_ = g_lastGeneration.fetch_add(1) + 1;
}

void ReplyHeaderLines::Parse(std::string_view lines) {
  size_t pos = 0;
  while (pos < lines.size()) {
    size_t end = lines.find('\n', pos);
    // A last line with no newline is still read.
    if (end == std::string_view::npos) end = lines.size();
    std::string_view line = lines.substr(pos, end - pos);
    pos = end + 1;
    // Lines may end in CRLF or in LF alone.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t colon = line.find(':');
    // Lines with no colon, or with an empty name, are skipped.
    if (colon == std::string_view::npos || colon == 0) continue;
    std::string_view name = line.substr(0, colon);
    // A name holding any non-token character, a space for one, drops the whole line.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    // A value holding CR or NUL is dropped, so it cannot end the line early inside the head.
    if (value.find('\r') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
    lines_.push_back({name, value});
  }
}

std::string_view ReplyHeaderLines::Value(std::string_view name) const {
  // The first match wins, compared without case. An absent name returns an empty view, which looks
  // the same as an empty value.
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
  // The text is rebuilt only when the second from time() changes, so at most once a second per
  // thread.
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

namespace {

// The callback's lines as they go out, without those the HTTP layer writes itself.
const std::string& CallbackLines(const ReplyHeaderLines& lines, bool ownContentType, bool gzipped) {
  struct Written {
    uint64_t generation = 0;
    bool ownContentType = false, gzipped = false;
    std::string text;
  };
  thread_local Written last;
  // Blocks with generation 0 are never reused, because their text may differ from call to call.
  if (lines.Generation() != 0 && lines.Generation() == last.generation &&
      ownContentType == last.ownContentType && gzipped == last.gzipped)
    return last.text;
  last.text.clear();
  for (const auto& [name, value] : lines.Lines()) {
    if (IsLeftOut(name, ownContentType, gzipped)) continue;
    last.text.append(name);
    last.text += ": ";
    last.text.append(value);
    last.text += "\r\n";
  }
  last.generation = lines.Generation();
  last.ownContentType = ownContentType;
  last.gzipped = gzipped;
  // The reference stays valid until this thread's next call, and BuildHead appends it at once.
  return last.text;
}

}  // namespace

void BuildHead(OutReply& r, unsigned code, const ReplyOptions& options, const ReplyHeaderLines& lines,
               std::string_view contentType, bool gzipped) {
  std::string& h = r.head;
  h.reserve(512);
  // A version of 10 gives HTTP/1.0, and any other value gives HTTP/1.1.
  h += options.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  h += std::to_string(code);
  h += ' ';
  std::string_view reason = http::obsolete_reason(http::int_to_status(code));
  // A reason that is empty or begins with '<' is replaced by "Status".
  h.append(reason.empty() || reason.front() == '<' ? std::string_view("Status") : reason);
  h += "\r\nDate: ";
  h += DateHeaderNow();
  h += "\r\n";
  h += CallbackLines(lines, !contentType.empty(), gzipped);
  if (!contentType.empty()) {
    h += "Content-Type: ";
    h.append(contentType);
    h += "\r\n";
  }
  if (gzipped) h += "Content-Encoding: gzip\r\n";
  h += "Content-Length: ";
  // The body must be set on r first, so that Content-Length matches what is sent.
  h += std::to_string(r.BodySize());
  h += "\r\n";
  // Connection is written only where it differs from the version's default: close on 1.1,
  // keep-alive on 1.0.
  if (!options.keepAlive && options.version >= 11) h += "Connection: close\r\n";
  if (options.keepAlive && options.version == 10) h += "Connection: keep-alive\r\n";
  h += "\r\n";
}

}  // namespace qvhttp
