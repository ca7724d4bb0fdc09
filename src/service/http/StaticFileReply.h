// The static-file reply: the Content-type line alone (with the framing lines of HTTP) and the bytes of the
// open file, or the file gzipped once, apart from the requests, and then served from memory while it stays
// the same.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "service/HttpRequestContext.h"
#include "service/HttpServer.h"
#include "service/http/ReplyHead.h"

namespace qvhttp {

// Reads size bytes from the start of the file; false when fewer could be read.
bool ReadWhole(int fd, char* out, uint64_t size);

// Compressed static files, reused while the file's identity, size, modification and change times stay the
// same, and evicted by least recent use when they would pass the cache's size. Files are compressed on a
// thread of the cache's own, one at a time and each once, while the requests of them are served uncompressed:
// no request waits on a compression (a large file takes a good part of a second), and a burst of first
// requests makes one compressed copy, not one each.
class GzipStaticCache {
 public:
  GzipStaticCache() = default;
  // Ends the compression under way and drops those queued.
  ~GzipStaticCache();
  GzipStaticCache(const GzipStaticCache&) = delete;
  GzipStaticCache& operator=(const GzipStaticCache&) = delete;

  std::shared_ptr<const std::string> Get(const std::string& path, const struct stat& st);
  // Queues the compression of file (named path) for the cache, with room cap; nothing when it is under way
  // or queued already, or when too many are queued (a later request asks again).
  void CompressLater(const std::string& path, std::shared_ptr<TStaticFile> file, size_t cap);
  // True when path is now marked as being compressed (until EndCompress); false when it is already.
  bool BeginCompress(const std::string& path);
  void EndCompress(const std::string& path);
  void Put(const std::string& path, const struct stat& st, std::shared_ptr<const std::string> gz, size_t cap);
  size_t Bytes();

 private:
  struct Entry {
    dev_t dev;
    ino_t ino;
    uint64_t size;
    timespec mtime;
    timespec ctime;  // a rewrite in place can put size and mtime back, not this
    std::shared_ptr<const std::string> gz;
    std::list<std::string>::iterator use;  // place in useOrder_
  };
  struct Job {
    std::string path;
    std::shared_ptr<TStaticFile> file;  // its descriptor stays open until the job ends
    size_t cap;
  };
  static bool Same(const Entry& e, const struct stat& st);
  void EraseLocked(std::unordered_map<std::string, Entry>::iterator it);
  void CompressLoop();
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> map_;
  std::list<std::string> useOrder_;  // most recent first
  std::unordered_set<std::string> compressing_;
  size_t bytes_ = 0;
  // The compressing thread, made with the first job.
  std::mutex jobsMutex_;
  std::condition_variable jobsCv_;
  std::deque<Job> jobs_;
  std::atomic<bool> quit_{false};
  std::thread worker_;
};

// The reply for ctx's static file (ctx.OutStaticFile, else the file named by ctx.OutContent); null when
// there is nothing to send (gone, not a regular file, or empty).
std::shared_ptr<OutReply> MakeStaticFileReply(THttpServerRequest& ctx, const ReplyOptions& options,
                                              size_t compressMin, const QvHttpLimits& limits,
                                              GzipStaticCache& cache);

// Tests only: called where a static file's compression begins (false) and once it has ended (true).
void SetStaticGzipHookForTesting(std::function<void(bool finished)> hook);

}  // namespace qvhttp
