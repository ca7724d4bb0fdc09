/*
 * Builds replies for static files and keeps a byte-capped cache of gzipped copies.
 * MakeStaticFileReply picks a cached gzip body, a small file read whole into the body, or the open
 * file sent from its descriptor later. A cache miss queues the file for one background thread that
 * reads, compresses and stores it, while the current reply goes out uncompressed. Entries are
 * keyed by path and checked against device, inode, size, mtime and ctime, so a changed file is not
 * answered from an old copy. The least recently used entries are evicted to stay under the cap.
 */
#include "service/http/StaticFileReply.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <optional>

#include "service/SecretFiles.h"
#include "service/StaticFiles.h"
#include "service/http/CallbackReply.h"
#include "service/http/Compression.h"
#include "service/http/Failure.h"

namespace qvhttp {

namespace {

// The hook is copied under this mutex and called outside it, so a hook may itself call
// SetStaticGzipHookForTesting.
std::mutex g_hookMutex;
std::function<void(bool)> g_hook;

// Queued compressions hold a descriptor each: a few at most.
constexpr size_t kMaxQueuedCompressions = 16;
// Input given to zlib at a time, between looks at the stop.
constexpr size_t kDeflatePiece = 256 * 1024;

// gzip of bytes at level; nullopt when quit was set meanwhile or zlib failed.
std::optional<std::string> GzipUnlessQuit(const std::string& bytes, int level,
                                          const std::atomic<bool>& quit) {
  z_stream zs{};
  // windowBits 15 + 16 makes zlib write a gzip wrapper rather than a zlib one.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  // The output is sized to deflateBound up front, so one buffer takes all of it and avail_out
  // never runs out.
  std::string out(deflateBound(&zs, bytes.size()) + 32, '\0');
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  size_t given = 0;
  int rc = Z_OK;
  // Input goes in kDeflatePiece slices, so quit is checked between them, and the last slice
  // carries Z_FINISH. A 600 KiB file goes in as 256, 256 and 88 KiB, and rc becomes Z_STREAM_END.
  // An empty input finishes at once. If quit stops the loop, rc is still Z_OK, so the result is
  // nullopt.
  while (rc == Z_OK && !quit.load(std::memory_order_relaxed)) {
    const size_t n = std::min(kDeflatePiece, bytes.size() - given);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data() + given));
    zs.avail_in = static_cast<uInt>(n);
    given += n;
    rc = deflate(&zs, given == bytes.size() ? Z_FINISH : Z_NO_FLUSH);
  }
  const size_t total = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return std::nullopt;
  out.resize(total);
  return out;
}

void RunStaticGzipHook(bool finished) {
  std::function<void(bool)> hook;
  {
    std::lock_guard lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) hook(finished);
}

}  // namespace

void SetStaticGzipHookForTesting(std::function<void(bool finished)> hook) {
  std::lock_guard lock(g_hookMutex);
  g_hook = std::move(hook);
}

bool ReadWhole(int fd, char* out, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
    // pread from an explicit offset leaves the descriptor's position untouched. EINTR is retried.
    // A read of 0 bytes, when the file ended early, fails.
    ssize_t n = ::pread(fd, out + got, size - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<uint64_t>(n);
  }
  return true;
}

std::shared_ptr<const std::string> GzipStaticCache::Get(const std::string& path, const struct stat& st) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(path);
  if (it == map_.end() || !Same(it->second, st)) return nullptr;
  // A hit moves the entry to the front of useOrder_, whose tail is the least recently used. A
  // stale entry is left for Put to replace.
  useOrder_.splice(useOrder_.begin(), useOrder_, it->second.use);
  return it->second.gz;
}

bool GzipStaticCache::BeginCompress(const std::string& path) {
  std::lock_guard lock(mutex_);
  // One compression per path: while a path is queued or running, further requests get false.
  return compressing_.insert(path).second;
}

void GzipStaticCache::EndCompress(const std::string& path) {
  std::lock_guard lock(mutex_);
  compressing_.erase(path);
}

GzipStaticCache::~GzipStaticCache() {
  {
    std::lock_guard lock(jobsMutex_);
    // quit_ is set under jobsMutex_, so a worker between its check and its wait cannot miss the
    // notify. GzipUnlessQuit also reads it to stop early.
    quit_ = true;
  }
  jobsCv_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void GzipStaticCache::CompressLater(const std::string& path, std::shared_ptr<TStaticFile> file, size_t cap) {
  // Each path accepted by BeginCompress reaches EndCompress: here when the queue is full or
  // quitting, otherwise after its job in CompressLoop.
  if (!BeginCompress(path)) return;
  {
    std::lock_guard lock(jobsMutex_);
    if (!quit_ && jobs_.size() < kMaxQueuedCompressions) {
      jobs_.push_back(Job{path, std::move(file), cap});
      // The worker thread starts with the first job.
      if (!worker_.joinable()) worker_ = std::thread([this] { CompressLoop(); });
      jobsCv_.notify_one();
      return;
    }
  }
  EndCompress(path);
}

void GzipStaticCache::CompressLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(jobsMutex_);
      jobsCv_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
      // On quit, the jobs still queued are not run.
      if (quit_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    RunStaticGzipHook(false);
    try {
      const struct stat& st = job.file->st;
      // The stat taken when the file was opened is stored, so the entry describes the bytes read
      // from that same descriptor.
      const uint64_t size = static_cast<uint64_t>(st.st_size);
      std::string bytes(size, '\0');
      if (ReadWhole(job.file->fd, bytes.data(), size)) {
        std::optional<std::string> gz = GzipUnlessQuit(bytes, kGzipLevelStatic, quit_);
        if (gz) Put(job.path, st, std::make_shared<const std::string>(std::move(*gz)), job.cap);
      }
    } catch (const std::exception& e) {
      // Out of memory: the file goes on being served as it is, and a later request asks again.
      ReportFailure("static gzip", job.path + ": " + e.what());
    }
    EndCompress(job.path);
    RunStaticGzipHook(true);
  }
}

void GzipStaticCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.gz->size();
  useOrder_.erase(it->second.use);
  map_.erase(it);
}

void GzipStaticCache::Put(const std::string& path, const struct stat& st,
                          std::shared_ptr<const std::string> gz, size_t cap) {
  std::lock_guard lock(mutex_);
  // A copy larger than the whole cap is not kept. Otherwise the old entry for the path goes, and
  // tail entries are evicted until the copy fits. With a 1 MiB cap, 900 KiB held and 300 KiB new,
  // entries go until at most 724 KiB is held.
  if (gz->size() > cap) return;
  if (auto it = map_.find(path); it != map_.end()) EraseLocked(it);
  while (bytes_ + gz->size() > cap && !useOrder_.empty()) EraseLocked(map_.find(useOrder_.back()));
  bytes_ += gz->size();
  useOrder_.push_front(path);
  map_[path] =
      Entry{st.st_dev,     st.st_ino,        static_cast<uint64_t>(st.st_size), st.st_mtim, st.st_ctim,
            std::move(gz), useOrder_.begin()};
}

size_t GzipStaticCache::Bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool GzipStaticCache::Same(const Entry& e, const struct stat& st) {
  const auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == static_cast<uint64_t>(st.st_size) &&
         same(e.mtime, st.st_mtim) && same(e.ctime, st.st_ctim);
}

std::shared_ptr<OutReply> MakeStaticFileReply(THttpServerRequest& ctx, const ReplyOptions& options,
                                              size_t compressMin, const QvHttpLimits& limits,
                                              GzipStaticCache& cache) {
  const std::string& path = ctx.OutContent;
  // Only the callback's Content-type is kept, as a one-line block. typeLine.substr(14) is its
  // value after the 14 characters of "Content-type: ".
  const std::string typeLine =
      "Content-type: " + std::string(ReplyHeaderLines(ctx.OutCustomHeaders).Value("Content-type"));
  const ReplyHeaderLines lines(typeLine);
  std::shared_ptr<TStaticFile> file = std::move(ctx.OutStaticFile);
  if (!file) {
    // A callback that named the file without opening it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // Running out of descriptors gives 503. Other failures to open, secret files, files that are
    // not regular and empty files give nullptr, and the caller answers.
    if (fd < 0 && (errno == EMFILE || errno == ENFILE))
      return MakeLayerReply(503, "Service Unavailable", options);
    struct stat st0;
    if (fd >= 0 && fstat(fd, &st0) == 0 && !IsSecretFile(st0))
      file = std::make_shared<TStaticFile>(fd, st0);
    else if (fd >= 0)
      ::close(fd);
  }
  if (!file || !S_ISREG(file->st.st_mode) || file->st.st_size == 0) return nullptr;
  const int fd = file->fd;
  const struct stat& st = file->st;
  auto r = std::make_shared<OutReply>();
  r->headOnly = options.headOnly;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // A cached copy is used only when smaller than the file; otherwise this falls through to the
  // uncompressed reply.
  if (options.gzipOk && size >= compressMin && size <= limits.maxGzipStaticFileBytes &&
      IsCompressibleContentType(typeLine.substr(14))) {
    std::shared_ptr<const std::string> gz = cache.Get(path, st);
    if (!gz) cache.CompressLater(path, file, limits.gzipStaticCacheBytes);
    if (gz && gz->size() < size) {
      r->sharedBody = std::move(gz);
      BuildHead(*r, 200, options, lines, {}, true);
      return r;
    }
  }
  // If the read fails, the body is cleared and the file is sent from its descriptor instead.
  if (size < kSendfileMinBytes && !options.headOnly) {
    // A small file goes out with its head in one write.
    r->body.resize(static_cast<size_t>(size));
    if (ReadWhole(fd, r->body.data(), size)) {
      BuildHead(*r, 200, options, lines, {}, false);
      return r;
    }
    r->body.clear();
  }
  // Large files, HEAD requests and failed small reads keep the file. r->file holds the
  // TStaticFile, so fd stays open while it is sent, and BodySize gives fileSize for
  // Content-Length.
  r->file = std::move(file);
  r->fd = fd;
  r->fileSize = size;
  BuildHead(*r, 200, options, lines, {}, false);
  return r;
}

}  // namespace qvhttp
