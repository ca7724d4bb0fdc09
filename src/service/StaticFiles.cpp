// Static files: the name steps in their fixed order, then a confinement check on the resolved full path,
// because a symbolic link below wwwroot may point anywhere and nothing outside wwwroot is ever served.
#include "service/StaticFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/ProgramState.h"
#include "platform/OpenBeneath.h"
#include "service/HeldDescriptors.h"
#include "service/SecretFiles.h"
#include "service/UrlCoding.h"

namespace {

// One open handle on wwwroot for all request threads (a handle per thread would hold a descriptor for each
// of them), counted among the descriptors held outside connections. It is checked against the folder's
// identity at most once a second, so that a wwwroot that was replaced (or made) is opened anew soon after.
struct RootHandle {
  HeldDescriptor held;
  UniqueFd fd;
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

// The handle for this second; null with errno when wwwroot is missing or cannot be opened.
std::shared_ptr<const RootHandle> SharedWwwroot(const std::string& wwwroot, time_t second) {
  static std::mutex mutex;
  static std::shared_ptr<const RootHandle> current;
  static time_t checked = -1;
  std::lock_guard lock(mutex);
  if (current && current->path == wwwroot && checked == second) return current;
  checked = second;
  struct stat st;
  if (stat(wwwroot.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    const int err = errno;
    current.reset();
    errno = err;
    return nullptr;
  }
  if (current && current->path == wwwroot && current->dev == st.st_dev && current->ino == st.st_ino)
    return current;
  auto fresh = std::make_shared<RootHandle>();
  fresh->fd = UniqueFd(open(wwwroot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fresh->fd.Valid()) return nullptr;
  fresh->held.Hold(true);
  fresh->path = wwwroot;
  fresh->dev = st.st_dev;
  fresh->ino = st.st_ino;
  current = std::move(fresh);
  return current;
}

// The shared handle, looked up again by each thread at most once a second; -1 with errno when there is none.
int WwwrootHandle(const std::string& wwwroot) {
  struct Mine {
    std::shared_ptr<const RootHandle> handle;
    time_t checked = -1;
  };
  thread_local Mine mine;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  if (mine.handle && mine.checked == now.tv_sec && mine.handle->path == wwwroot) return mine.handle->fd.Get();
  std::shared_ptr<const RootHandle> handle = SharedWwwroot(wwwroot, now.tv_sec);
  const int err = errno;
  mine.handle = std::move(handle);
  mine.checked = now.tv_sec;
  errno = err;
  return mine.handle ? mine.handle->fd.Get() : -1;
}

struct ExtType {
  const char* ext;
  const char* type;
};

// Lower-case extensions, sorted for the binary search below.
const ExtType kExtTypes[] = {
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apk", "application/vnd.android.package-archive"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "application/javascript"},
    {"json", "application/json"},
    {"manifest", "text/cache-manifest"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"mjs", "application/javascript"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/x-rar-compressed"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"zip", "application/zip"},
};

// The status for a file that could not be opened: out of descriptors the file may well be there.
int OpenFailure(int err, int dispatchStatus) {
  if (err == EMFILE || err == ENFILE) return 503;
  return err == EACCES || err == EPERM ? dispatchStatus : 404;
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(0, p.size()) == p;
}

}  // namespace

std::string MimeTypeFromExtension(std::string_view fileName) {
  size_t slash = fileName.find_last_of("/\\");
  std::string_view base = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos || dot + 1 >= base.size()) return "";
  std::string ext = qvurl::AsciiLower(base.substr(dot + 1));
  auto it = std::lower_bound(std::begin(kExtTypes), std::end(kExtTypes), ext,
                             [](const ExtType& e, const std::string& x) { return x.compare(e.ext) > 0; });
  if (it != std::end(kExtTypes) && ext == it->ext) return it->type;
  return "";
}

std::string MimeTypeFromContent(std::string_view b) {
  if (StartsWith(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (StartsWith(b, "\xFF\xD8\xFF")) return "image/jpeg";
  if (StartsWith(b, "GIF87a") || StartsWith(b, "GIF89a")) return "image/gif";
  if (StartsWith(b, "BM") && b.size() >= 14) return "image/bmp";
  if (StartsWith(b, std::string_view("\0\0\1\0", 4))) return "image/x-icon";
  if (StartsWith(b, "%PDF-")) return "application/pdf";
  if (StartsWith(b, "PK\x03\x04")) return "application/zip";
  if (StartsWith(b, "\x1F\x8B")) return "application/gzip";
  if (StartsWith(b, "7z\xBC\xAF\x27\x1C")) return "application/x-7z-compressed";
  if (StartsWith(b, "Rar!")) return "application/x-rar-compressed";
  if (StartsWith(b, "ID3")) return "audio/mpeg";
  if (StartsWith(b, "OggS")) return "audio/ogg";
  if (b.size() >= 12 && StartsWith(b, "RIFF") && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (b.size() >= 12 && StartsWith(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") return "video/mp4";
  if (StartsWith(b, "wOFF")) return "font/woff";
  if (StartsWith(b, "wOF2")) return "font/woff2";
  if (StartsWith(b, std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))) return "application/msword";
  return "";
}

bool IsCompressibleContentType(std::string_view ct) {
  std::string t = qvurl::AsciiLower(ct.substr(0, ct.find(';')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  if (StartsWith(t, "text/")) return true;
  static const char* const kTypes[] = {
      "application/json",          "application/xml",        "application/javascript",
      "application/x-javascript",  "application/ecmascript", "application/xhtml+xml",
      "application/manifest+json", "image/svg+xml",          "image/x-icon",
      "image/vnd.microsoft.icon"};
  for (const char* k : kTypes)
    if (t == k) return true;
  return t.size() > 5 && (t.ends_with("+json") || t.ends_with("+xml"));
}

int ServeStaticFile(THttpServerRequest& ctx, int dispatchStatus) {
  // The whole Url, query included, is decoded with "+" as a blank.
  std::string text = qvurl::DecodeStaticUrl(ctx.Url);
  std::replace(text.begin(), text.end(), '/', '\\');
  // ".." anywhere is refused, and a NUL cannot be part of a file name.
  if (text.find("..") != std::string::npos || text.find('\0') != std::string::npos) return 404;
  size_t b = text.find_first_not_of('\\');
  size_t e = text.find_last_not_of('\\');
  text = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
  // The query is cut only now: a "?" decoded from "%3F" ends the name too.
  if (size_t q = text.find('?'); q != std::string::npos) text.resize(q);
  std::replace(text.begin(), text.end(), '\\', '/');
  const std::string wwwroot = ExeDir + "wwwroot";
  const int root = WwwrootHandle(wwwroot);
  if (root < 0) return errno == EMFILE || errno == ENFILE ? 503 : 404;
  // Opened once, here, folder defaults included; the HTTP layer sends from this descriptor.
  std::string rel = text;
  UniqueFd fd(OpenBeneath(root, rel));
  if (!fd.Valid()) return OpenFailure(errno, dispatchStatus);
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return dispatchStatus;
  if (S_ISDIR(st.st_mode)) {
    fd.Reset();
    const std::string folder = rel.empty() ? std::string() : rel + "/";
    rel = folder + "Default.html";
    fd = UniqueFd(OpenBeneath(root, rel));
    if (!fd.Valid() && (errno == EMFILE || errno == ENFILE)) return 503;
    if (fd.Valid() && (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.Reset();
    if (!fd.Valid()) {
      rel = folder + "index.html";
      fd = UniqueFd(OpenBeneath(root, rel));
      if (!fd.Valid()) return OpenFailure(errno, dispatchStatus);
      if (fstat(fd.Get(), &st) != 0) return dispatchStatus;
    }
  }
  if (!S_ISREG(st.st_mode) || IsSecretFile(st)) return 404;
  auto file = std::make_shared<TStaticFile>(fd.Release(), st);
  // An empty file leaves the dispatchers' status standing.
  if (st.st_size == 0) return dispatchStatus;
  const std::string name = wwwroot + "/" + rel;
  std::string type = MimeTypeFromExtension(name);
  if (type.empty()) {
    char head[16];
    ssize_t n = pread(file->fd, head, sizeof head, 0);
    if (n <= 0) return dispatchStatus;
    type = MimeTypeFromContent(std::string_view(head, static_cast<size_t>(n)));
    if (type.empty()) type = "application/octet-stream";
  }
  ctx.OutStaticFile = std::move(file);
  // The common header block gives way to the one Content-type line.
  ctx.OutContent = name;
  ctx.OutContentType = kStaticFileContentType;
  ctx.OutCustomHeaders = "Content-type: " + type;
  return 200;
}
