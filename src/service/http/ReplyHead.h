// A reply on its way out: its head written by hand, so that the header lines go out exactly in the order
// the request callback wrote them (the common block, then the preflight lines), and its body.
#pragma once

#include <boost/container/small_vector.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/HttpRequestContext.h"

namespace qvhttp {

// Bytes of a body (a file read from disk, or a long text) per write.
constexpr size_t kStaticFileChunk = 256 * 1024;
// Files from this size on go out by sendfile(2) on plain connections (no copy through the process); smaller
// ones are read and written with their head in one call.
constexpr uint64_t kSendfileMinBytes = 16 * 1024;

struct HeaderLine {
  std::string_view name, value;
};

// The "Name: value" lines of OutCustomHeaders (CR LF or LF), parsed once. Lines without a valid name, or with
// a line break inside, are dropped, so that no text a handler writes can add a line of its own to the reply.
// The views point into the parsed text, which must outlive this.
class ReplyHeaderLines {
 public:
  ReplyHeaderLines() = default;
  explicit ReplyHeaderLines(std::string_view text);
  const boost::container::small_vector<HeaderLine, 16>& Lines() const { return lines_; }
  // The first value of the name (without regard to case); "" when absent.
  std::string_view Value(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Equal for two parses of the same text (0: never reused). Most replies carry the same block of lines, so
  // a thread keeps the last block it parsed, and BuildHead the lines it wrote of it.
  uint64_t Generation() const { return generation_; }

 private:
  void Parse(std::string_view text);

  boost::container::small_vector<HeaderLine, 16> lines_;
  uint64_t generation_ = 0;
};

// How the request asked to be answered.
struct ReplyOptions {
  bool keepAlive = true;
  unsigned version = 11;
  bool headOnly = false;  // HEAD: the length is told, the body is not sent
  bool gzipOk = false;    // the client takes gzip and the server compresses
};

// The body is a text, a shared text (a cached compressed file) or an open file read kStaticFileChunk bytes
// at a time, never whole.
struct OutReply {
  std::string head;
  std::string body;
  std::shared_ptr<const std::string> sharedBody;
  std::shared_ptr<TStaticFile> file;
  int fd = -1;  // file->fd
  uint64_t fileSize = 0, fileOffset = 0;
  std::unique_ptr<char[]> chunk;
  size_t bodyOffset = 0;
  size_t headOffset = 0;  // of the head, sent by hand before sendfile
  bool headSent = false;
  bool headOnly = false;
  uint64_t BodySize() const { return fd >= 0 ? fileSize : sharedBody ? sharedBody->size() : body.size(); }
  const std::string& TextBody() const { return sharedBody ? *sharedBody : body; }
  // Makes this a fresh reply that keeps the memory of its head, and hands out its body's (both emptied), so
  // that a keep-alive connection does not allocate them again for every request. False, and nothing changed,
  // when either is larger than maxKeptBytes.
  bool Recycle(size_t maxKeptBytes, std::string& bodyMemory) {
    if (head.capacity() > maxKeptBytes || body.capacity() > maxKeptBytes) return false;
    std::string keptHead = std::move(head);
    bodyMemory = std::move(body);
    *this = OutReply();
    keptHead.clear();
    bodyMemory.clear();
    head = std::move(keptHead);
    return true;
  }
};

// The status line, Date, the callback's lines (framing lines of its own are left out), then Content-Type,
// Content-Encoding, Content-Length and Connection as needed. The body must be set before.
void BuildHead(OutReply& r, unsigned code, const ReplyOptions& options, const ReplyHeaderLines& lines,
               std::string_view contentType, bool gzipped);

// The Date header's value for now, made once a second, with English names whatever the locale.
const std::string& DateHeaderNow();

}  // namespace qvhttp
