#include "service/http/StaticFileReply.h"

#include <fcntl.h>
#include <unistd.h>

#include "service/StaticFiles.h"
#include "service/http/Compression.h"

namespace qvhttp {

bool ReadWhole(int fd, char* out, uint64_t size) {
  uint64_t got = 0;
  while (got < size) {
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
  useOrder_.splice(useOrder_.begin(), useOrder_, it->second.use);
  return it->second.gz;
}

bool GzipStaticCache::BeginCompress(const std::string& path) {
  std::lock_guard lock(mutex_);
  return compressing_.insert(path).second;
}

void GzipStaticCache::EndCompress(const std::string& path) {
  std::lock_guard lock(mutex_);
  compressing_.erase(path);
}

void GzipStaticCache::EraseLocked(std::unordered_map<std::string, Entry>::iterator it) {
  bytes_ -= it->second.gz->size();
  useOrder_.erase(it->second.use);
  map_.erase(it);
}

void GzipStaticCache::Put(const std::string& path, const struct stat& st,
                          std::shared_ptr<const std::string> gz, size_t cap) {
  std::lock_guard lock(mutex_);
  if (gz->size() > cap) return;
  if (auto it = map_.find(path); it != map_.end()) EraseLocked(it);
  while (bytes_ + gz->size() > cap && !useOrder_.empty()) EraseLocked(map_.find(useOrder_.back()));
  bytes_ += gz->size();
  useOrder_.push_front(path);
  map_[path] = Entry{st.st_dev,         st.st_ino,          static_cast<uint64_t>(st.st_size),
                     st.st_mtim.tv_sec, st.st_mtim.tv_nsec, std::move(gz),
                     useOrder_.begin()};
}

size_t GzipStaticCache::Bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

bool GzipStaticCache::Same(const Entry& e, const struct stat& st) {
  return e.dev == st.st_dev && e.ino == st.st_ino && e.size == static_cast<uint64_t>(st.st_size) &&
         e.mtimeSec == st.st_mtim.tv_sec && e.mtimeNsec == st.st_mtim.tv_nsec;
}

std::shared_ptr<OutReply> MakeStaticFileReply(THttpServerRequest& ctx, const ReplyOptions& options,
                                              size_t compressMin, const QvHttpLimits& limits,
                                              GzipStaticCache& cache) {
  const std::string& path = ctx.OutContent;
  const std::string typeLine =
      "Content-type: " + std::string(ReplyHeaderLines(ctx.OutCustomHeaders).Value("Content-type"));
  const ReplyHeaderLines lines(typeLine);
  std::shared_ptr<TStaticFile> file = std::move(ctx.OutStaticFile);
  if (!file) {
    // A callback that named the file without opening it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat st0;
    if (fd >= 0 && fstat(fd, &st0) == 0)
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
  if (options.gzipOk && size >= compressMin && size <= limits.maxGzipStaticFileBytes &&
      IsCompressibleContentType(typeLine.substr(14))) {
    std::shared_ptr<const std::string> gz = cache.Get(path, st);
    if (!gz && cache.BeginCompress(path)) {
      struct Done {
        GzipStaticCache& cache;
        const std::string& path;
        ~Done() { cache.EndCompress(path); }
      } done{cache, path};
      std::string bytes(size, '\0');
      if (ReadWhole(fd, bytes.data(), size)) {
        gz = std::make_shared<const std::string>(GzipCompress(bytes, kGzipLevelStatic));
        cache.Put(path, st, gz, limits.gzipStaticCacheBytes);
      }
    }
    if (gz && gz->size() < size) {
      r->sharedBody = std::move(gz);
      BuildHead(*r, 200, options, lines, {}, true);
      return r;
    }
  }
  if (size < kSendfileMinBytes && !options.headOnly) {
    // A small file goes out with its head in one write.
    r->body.resize(static_cast<size_t>(size));
    if (ReadWhole(fd, r->body.data(), size)) {
      BuildHead(*r, 200, options, lines, {}, false);
      return r;
    }
    r->body.clear();
  }
  r->file = std::move(file);
  r->fd = fd;
  r->fileSize = size;
  BuildHead(*r, 200, options, lines, {}, false);
  return r;
}

}  // namespace qvhttp
