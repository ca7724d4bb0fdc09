// The static-file reply: the Content-type line alone (with the framing lines of HTTP) and the bytes of the
// open file, or the file gzipped once and then served from memory while it stays the same.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "service/HttpRequestContext.h"
#include "service/HttpServer.h"
#include "service/http/ReplyHead.h"

namespace qvhttp {

// Reads size bytes from the start of the file; false when fewer could be read.
bool ReadWhole(int fd, char* out, uint64_t size);

// Compressed static files, reused while the file's identity, size and modification time stay the same, and
// evicted by least recent use when they would pass the cache's size. A file is compressed by one request at
// a time: the others meanwhile are served uncompressed, so that a burst of first requests of a large file
// makes one compressed copy, not one each.
class GzipStaticCache {
 public:
  std::shared_ptr<const std::string> Get(const std::string& path, const struct stat& st);
  // True when the caller is now the one compressing path (then it calls EndCompress); false when another
  // request is compressing it.
  bool BeginCompress(const std::string& path);
  void EndCompress(const std::string& path);
  void Put(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> gz, size_t cap);
  size_t Bytes();

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    uint64_t size;
    time_t mtimeSec;
    long mtimeNsec;
    std::shared_ptr<const std::string> gz;
    std::list<std::string>::iterator use;  // place in useOrder_
  };
  static bool Same(const Entry& e, const struct stat& st);
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
  std::list<std::string> useOrder_;  // most recent first
  std::unordered_set<std::string> compressing_;
  size_t bytes_ = 0;
};

// The reply for ctx's static file (ctx.OutStaticFile, else the file named by ctx.OutContent); null when
// there is nothing to send (gone, not a regular file, or empty).
std::shared_ptr<OutReply> MakeStaticFileReply(THttpServerRequest& ctx, const ReplyOptions& options,
                                              size_t compressMin, const QvHttpLimits& limits,
                                              GzipStaticCache& cache);

}  // namespace qvhttp
