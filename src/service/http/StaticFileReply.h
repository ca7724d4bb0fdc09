// The static-file reply: the Content-type line alone (with the framing lines of HTTP) and the bytes of the
// open file, or the file gzipped once and then served from memory while it stays the same.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "service/HttpRequestContext.h"
#include "service/HttpServer.h"
#include "service/http/ReplyHead.h"

namespace qvhttp {

// Reads size bytes from the start of the file; false when fewer could be read.
bool ReadWhole(int fd, char* out, uint64_t size);

// Compressed static files, reused while the file's identity, size and modification time stay the same.
class GzipStaticCache {
 public:
  std::shared_ptr<const std::string> Get(const std::string& path, const struct stat& st);
  void Put(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> gz, size_t cap);

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    uint64_t size;
    time_t mtimeSec;
    long mtimeNsec;
    std::shared_ptr<const std::string> gz;
  };
  static bool Same(const Entry& e, const struct stat& st);
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
  size_t bytes_ = 0;
};

// The reply for ctx's static file (ctx.OutStaticFile, else the file named by ctx.OutContent); null when
// there is nothing to send (gone, not a regular file, or empty).
std::shared_ptr<OutReply> MakeStaticFileReply(THttpServerRequest& ctx, const ReplyOptions& options,
                                              size_t compressMin, const QvHttpLimits& limits,
                                              GzipStaticCache& cache);

}  // namespace qvhttp
