// Each handler passes the gate, resolves its name lexically (so that no folder is made for a name that
// leads out), then works below a descriptor of ApiBaseDir. Files in use are told apart by device and inode,
// or by their folder's identity and name while they do not exist, never by the name text alone.
#include "service/FileEndpoints.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/JsonText.h"
#include "core/ProgramState.h"
#include "platform/Base64.h"
#include "platform/OpenBeneath.h"
#include "platform/QtLibraryPaths.h"
#include "service/ApiReply.h"
#include "service/Multipart.h"
#include "service/SecretFiles.h"

namespace {

constexpr const char* kUploadFolder = "wwwroot/Vxuploadfiles";

// Identity of a file the program holds, taken before a write. When the file exists it is known by
// device and inode. It is also known by its folder's device and inode plus its last name
// component, so a file not yet created still matches when a request reaches it through another
// path or link.
struct FileInUse {
  bool folderKnown = false;
  dev_t folderDev = 0;
  ino_t folderIno = 0;
  std::string base;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
};

// Splits at the last slash: "a/b" gives folder "a" and base "b", "/b" gives "/" and "b", and "b"
// gives "." and "b". A stat that fails leaves its half unknown, and that half then never matches.
FileInUse DescribeInUse(const std::string& path) {
  FileInUse f;
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  f.base = slash == std::string::npos ? path : path.substr(slash + 1);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    f.folderKnown = true;
    f.folderDev = st.st_dev;
    f.folderIno = st.st_ino;
  }
  if (stat(path.c_str(), &st) == 0) {
    f.exists = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
  }
  return f;
}

// Built afresh on each call, so a journal that appeared since the last write is seen. The list
// holds the executable, the database file with its -journal, -wal and -shm companions below
// ExeDir, and the secret files.
std::vector<FileInUse> FilesInUse() {
  std::vector<FileInUse> files;
  char exe[4096];
  // readlink adds no NUL, hence the explicit length; a failed read leaves the executable out.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) files.push_back(DescribeInUse(std::string(exe, static_cast<size_t>(n))));
  const std::string db = ExeDir + "DB/QvInOut.db";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) files.push_back(DescribeInUse(db + suffix));
  for (const std::string& secret : SecretFilePaths()) files.push_back(DescribeInUse(secret));
  return files;
}

// True when rel below root names one of files. No entry is handed out: files is mostly a temporary.
bool MatchInUse(int root, const std::string& rel, const std::vector<FileInUse>& files) {
  std::string base;
  // Opening the parent beneath root makes the comparison use the folder the write would actually
  // land in, after links. A parent that cannot be opened counts as no match, and the later open
  // reports its own error.
  UniqueFd parent(OpenParentBeneath(root, rel, base));
  if (!parent.Valid()) return false;
  struct stat folder, target;
  if (fstat(parent.Get(), &folder) != 0) return false;
  // Flag 0 follows a final link, so a link named by the request matches the file it points at.
  const bool exists = fstatat(parent.Get(), base.c_str(), &target, 0) == 0;
  return std::any_of(files.begin(), files.end(), [&](const FileInUse& f) {
    return (exists && f.exists && f.dev == target.st_dev && f.ino == target.st_ino) ||
           (f.folderKnown && f.folderDev == folder.st_dev && f.folderIno == folder.st_ino && f.base == base);
  });
}

// Every name of a request is resolved against this one descriptor, so all of the request's steps
// see the same folder.
UniqueFd OpenBaseFolder() {
  UniqueFd root(open(ApiBaseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.Valid())
    throw std::runtime_error("Cannot open folder \"" + ApiBaseDir + "\". " + std::strerror(errno));
  return root;
}

bool OutOfDescriptors(int err) {
  return err == EMFILE || err == ENFILE;
}

// The regular file rel opened for reading; invalid when it is missing, not a regular file, outside, or
// secret. Throws when the process is out of descriptors: the file may well be there.
UniqueFd OpenReadable(int root, const std::string& rel, struct stat& st) {
  UniqueFd fd(OpenBeneath(root, rel));
  if (!fd.Valid() && OutOfDescriptors(errno))
    throw std::runtime_error("Cannot open file \"" + ApiBaseDir + rel + "\". " + std::strerror(errno));
  // IsSecretFile is given the stat of the opened file, so a secret file is refused by its
  // identity, whatever name or link reaches it.
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || IsSecretFile(st)) return UniqueFd();
  return fd;
}

// The answer to a getfilesize query: a file that is missing, unreadable or secret reads as "0",
// the same as an empty file.
std::string SizeText(int root, const std::string& rel) {
  struct stat st;
  UniqueFd fd = OpenReadable(root, rel, st);
  return fd.Valid() ? std::to_string(static_cast<int64_t>(st.st_size)) : "0";
}

// A name whose resolution leaves root (a link that points out), as opposed to one that is merely missing.
bool LeadsOut(int root, const std::string& rel) {
  // O_PATH only resolves the name and does not open the file for I/O, so a FIFO or device is not
  // touched. Any error but EXDEV, a missing file above all, does not count as leading out.
  UniqueFd fd(OpenBeneath(root, rel, O_PATH));
  return !fd.Valid() && errno == EXDEV;
}

bool IsSizeQuery(const RequestParams& params) {
  return GetRequestParam(params, "getfilesize") == "true";
}

std::string ShownName(const std::string& rel) {
  return ApiBaseDir + rel;
}

// Bytes 0 to 31 and DEL; because of the unsigned cast, bytes of 128 and above (UTF-8) pass.
bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 32 || c == 127; });
}

// True when a write of rel below root would put a file where code is loaded from: rel as it resolves now,
// its folders that exist followed through their links, those still to be made taken as named.
bool WritesWhereCodeIsLoaded(int root, const std::string& rel) {
  // The normalized name is checked as written first; the loop below then checks where it really
  // resolves.
  if (IsCodeLoadingPath(rel)) return true;
  // The absolute path of a descriptor, read back from /proc/self/fd; empty when it cannot be read.
  const auto resolved = [](int fd) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  std::string folder = rel, rest;
  // Each round moves the last component of folder to the front of rest. For "a/b/c.so" the rounds
  // try folder "a/b" with rest "c.so", then "a" with rest "b/c.so", then "" with rest "a/b/c.so",
  // and they stop at the first folder that exists.
  for (;;) {
    const size_t slash = folder.find_last_of('/');
    rest = folder.substr(slash == std::string::npos ? 0 : slash + 1) + (rest.empty() ? "" : "/" + rest);
    folder.resize(slash == std::string::npos ? 0 : slash);
    UniqueFd fd(OpenBeneath(root, folder, O_PATH | O_DIRECTORY));
    if (fd.Valid()) {
      const std::string top = resolved(root), at = resolved(fd.Get());
      // Unknown: refused rather than guessed.
      if (top.empty() || at.empty()) return true;
      if (at == top) return IsCodeLoadingPath(rest);
      // The "/" case keeps the prefix from becoming "//" when root is the file system root. A
      // folder whose path does not start with root's path resolves outside root and is refused.
      const std::string prefix = top == "/" ? top : top + "/";
      return !at.starts_with(prefix) || IsCodeLoadingPath(at.substr(prefix.size()) + "/" + rest);
    }
    // A name that leads out, or a file in a folder's place, fails later with its own reply.
    if (errno != ENOENT || folder.empty()) return false;
  }
}

// A write below root failed: EXDEV means the name led out (a link).
int WriteFailure(THttpServerRequest& ctx, const std::string& what, const std::string& rel, int err) {
  // err is passed in because the caller captures errno before building the message can change it.
  if (err == EXDEV) return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
  return WriteFailureReply(ctx, what + " \"" + ShownName(rel) + "\". " + std::strerror(err));
}

int WriteNotRegular(THttpServerRequest& ctx, const std::string& rel) {
  return WriteFailureReply(ctx, "Cannot open file \"" + ShownName(rel) + "\". Not a regular file");
}

}  // namespace

// Backslashes become slashes before the rooted and drive checks, so "\etc" is refused like "/etc".
// For example, "sub\..\data/x.txt" gives "data/x.txt", while "/etc/x" and "C:x" give false.
bool NormalizeApiName(const std::string& joined, std::string& rel) {
  if (joined.find('\0') != std::string::npos) return false;
  std::string s = joined;
  std::replace(s.begin(), s.end(), '\\', '/');
  if (!s.empty() && s[0] == '/') return false;
  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') return false;
  std::vector<std::string> parts;
  if (!WalkComponents(s, parts)) return false;
  rel.clear();
  for (const std::string& p : parts) {
    if (!rel.empty()) rel += '/';
    rel += p;
  }
  return true;
}

// Leading spaces, an empty text and a lone sign all throw.
int64_t ParseInt64Text(const std::string& text) {
  const std::runtime_error bad("'" + text + "' is not a valid integer value");
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) throw bad;
  uint64_t v = 0;
  // The limit is 2^63 for a negative number and 2^63-1 otherwise, so "-9223372036854775808" is
  // accepted and "9223372036854775808" throws.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') throw bad;
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // v*10+d stays within the limit exactly when v <= (limit-d)/10, so a value that would pass the
    // limit or wrap is refused before the multiplication.
    if (v > (limit - d) / 10) throw bad;
    v = v * 10 + d;
  }
  // For a negative number, 0-v is computed in unsigned arithmetic and then converted, which also
  // gives INT64_MIN when v is 2^63.
  return negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Only regular files are deleted: folders, devices and missing names all get the same "no such
// file" reply. The descriptor is dropped before the unlink, and the program's own files are
// refused with the retry message, as is a failed unlink.
int HandleDeleteFile(THttpServerRequest& ctx, RequestParams& params) {
  std::string rel;
  if (!NormalizeApiName(GetRequestParam(params, "path") + GetRequestParam(params, "filename"), rel))
    return WriteReplyEnvelope(ctx, -1, kNoSuchFileMessage);
  UniqueFd root = OpenBaseFolder();
  struct stat st;
  UniqueFd fd(OpenBeneath(root.Get(), rel, O_PATH));
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return WriteReplyEnvelope(ctx, -1, kNoSuchFileMessage);
  fd.Reset();
  if (MatchInUse(root.Get(), rel, FilesInUse()) || !UnlinkBeneath(root.Get(), rel))
    return WriteReplyEnvelope(ctx, -1, kDeleteFailedMessage);
  return WriteReplyEnvelope(ctx, 0, "ok");
}

// Sends at most kDownloadChunkBytes from offset havesize. For a file of 2,500,000 bytes, havesize
// 2097152 gives the last 402848 bytes, and havesize 2500000 gives an empty body. A missing
// havesize is "" and throws like any other non-number.
int HandleGetFileByContinue(THttpServerRequest& ctx, RequestParams& params) {
  std::string rel;
  const bool inside =
      NormalizeApiName(GetRequestParam(params, "path") + GetRequestParam(params, "filename"), rel);
  UniqueFd root = OpenBaseFolder();
  // The size query is answered before any check on the file beyond its name; a name that leads out
  // answers "0", like a missing file.
  if (IsSizeQuery(params)) return WriteReplyText(ctx, inside ? SizeText(root.Get(), rel) : "0");
  struct stat st;
  UniqueFd fd = inside ? OpenReadable(root.Get(), rel, st) : UniqueFd();
  if (!fd.Valid()) return WriteReplyEnvelope(ctx, -1, kNoSuchFileMessage);
  const int64_t have = ParseInt64Text(GetRequestParam(params, "havesize"));
  const int64_t size = st.st_size;
  // An offset that is negative or past the end throws, as does a read returning fewer bytes than
  // asked, rather than sending part of a chunk.
  if (have < 0 || have > size) throw std::runtime_error("Stream read error");
  const size_t count = static_cast<size_t>(std::min<int64_t>(kDownloadChunkBytes, size - have));
  std::string bytes(count, '\0');
  const ssize_t n = count ? pread(fd.Get(), bytes.data(), count, have) : 0;
  if (n < 0 || static_cast<size_t>(n) != count) throw std::runtime_error("Stream read error");
  return WriteReplyText(ctx, bytes);
}

int HandleGetFile(THttpServerRequest& ctx, RequestParams& params) {
  std::string rel;
  const bool inside =
      NormalizeApiName(GetRequestParam(params, "path") + GetRequestParam(params, "filename"), rel);
  UniqueFd root = OpenBaseFolder();
  if (IsSizeQuery(params)) return WriteReplyText(ctx, inside ? SizeText(root.Get(), rel) : "0");
  struct stat st;
  UniqueFd fd = inside ? OpenReadable(root.Get(), rel, st) : UniqueFd();
  const std::string sizeText = fd.Valid() ? std::to_string(static_cast<int64_t>(st.st_size)) : "0";
  // afilesize is added to every reply, "0" when the file cannot be read, after any header lines
  // already set, joined to them by CR LF.
  if (!ctx.OutCustomHeaders.empty()) ctx.OutCustomHeaders += "\r\n";
  ctx.OutCustomHeaders += "afilesize: " + sizeText;
  // A control character (CR LF above all) would add header lines of the client's choosing.
  std::string contentType = GetRequestParam(params, "ContentType");
  if (contentType.empty() || HasControl(contentType)) contentType = kTextHtmlUtf8;
  if (!fd.Valid()) {
    WriteReplyEnvelope(ctx, -1, kNoSuchFileMessage);
    // Set after the envelope is written, so that the requested type is the one that stays.
    ctx.OutContentType = contentType;
    return 200;
  }
  // The HTTP layer sends the bytes from the open descriptor, with this reply's header lines.
  ctx.OutContent.clear();
  ctx.OutContentType = contentType;
  // Release hands the descriptor to TStaticFile, whose destructor closes it; OutContent was
  // cleared because the body comes from the file.
  ctx.OutStaticFile = std::make_shared<TStaticFile>(fd.Release(), st);
  return 200;
}

// Appends one decoded chunk, making the file and its folders when needed. The checks run in order:
// both names lie inside the base, nothing is written where code is loaded, the folders are made,
// and the final name does not lead out. Only then is a size query answered, so a size query also
// makes the folders.
int HandleUploadFileByContinue(THttpServerRequest& ctx, RequestParams& params) {
  const std::string path = GetRequestParam(params, "path");
  std::string folder, rel;
  // path alone must normalize too, because its folders are made below.
  if (!NormalizeApiName(path, folder) || !NormalizeApiName(path + GetRequestParam(params, "filename"), rel))
    return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
  UniqueFd root = OpenBaseFolder();
  if (WritesWhereCodeIsLoaded(root.Get(), rel)) return WriteReplyEnvelope(ctx, -1, kCodeFolderMessage);
  if (!MakeFoldersBeneath(root.Get(), folder))
    return WriteFailure(ctx, "Cannot create folder", folder, errno);
  if (LeadsOut(root.Get(), rel)) return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
  if (IsSizeQuery(params)) return WriteReplyText(ctx, SizeText(root.Get(), rel));
  const std::optional<std::string> bytes = Base64DecodeUpload(GetRequestParam(params, "wj"));
  if (!bytes) throw std::runtime_error("wj is not valid Base64");
  if (MatchInUse(root.Get(), rel, FilesInUse())) return WriteReplyEnvelope(ctx, -1, kFileInUseMessage);
  // Without O_NONBLOCK a FIFO would hold the thread until some reader came; it fails with ENXIO instead.
  UniqueFd fd(OpenBeneath(root.Get(), rel, O_WRONLY | O_CREAT | O_APPEND | O_NOCTTY | O_NONBLOCK, 0666));
  // ENXIO from the non-blocking write open means a FIFO with no reader; it gets the same reply as
  // any other file that is not regular.
  if (!fd.Valid() && errno == ENXIO) return WriteNotRegular(ctx, rel);
  if (!fd.Valid()) return WriteFailure(ctx, "Cannot open file", rel, errno);
  struct stat st;
  if (fstat(fd.Get(), &st) != 0) return WriteFailure(ctx, "Cannot open file", rel, errno);
  if (S_ISDIR(st.st_mode)) return WriteFailure(ctx, "Cannot open file", rel, EISDIR);
  if (!S_ISREG(st.st_mode)) return WriteNotRegular(ctx, rel);
  // write may store fewer bytes than asked. The loop goes on from where it stopped, retries on
  // EINTR, and treats a zero-byte write as EIO, so it cannot spin.
  for (size_t done = 0; done < bytes->size();) {
    const ssize_t n = write(fd.Get(), bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("Stream write error: ") + std::strerror(n ? errno : EIO));
    done += static_cast<size_t>(n);
  }
  // The bare text "ok", not the envelope that HandleUploadFile answers with.
  return WriteReplyText(ctx, "ok");
}

// Replaces the whole file through ReplaceFileBeneath, with the same checks in the same order as
// the chunked upload, but answers no size query.
int HandleUploadFile(THttpServerRequest& ctx, RequestParams& params) {
  const std::string path = GetRequestParam(params, "path");
  std::string folder, rel;
  if (!NormalizeApiName(path, folder) || !NormalizeApiName(path + GetRequestParam(params, "filename"), rel))
    return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
  UniqueFd root = OpenBaseFolder();
  if (WritesWhereCodeIsLoaded(root.Get(), rel)) return WriteReplyEnvelope(ctx, -1, kCodeFolderMessage);
  if (!MakeFoldersBeneath(root.Get(), folder))
    return WriteFailure(ctx, "Cannot create folder", folder, errno);
  if (LeadsOut(root.Get(), rel)) return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
  // Decoded and checked before the old file is touched: a bad payload or a failed write keeps it.
  const std::optional<std::string> bytes = Base64DecodeUpload(GetRequestParam(params, "wj"));
  if (!bytes) throw std::runtime_error("wj is not valid Base64");
  if (MatchInUse(root.Get(), rel, FilesInUse())) return WriteReplyEnvelope(ctx, -1, kFileInUseMessage);
  std::string error;
  if (!ReplaceFileBeneath(root.Get(), rel, *bytes, error)) {
    // errno is read right after the failed call, before any message is built; EXDEV means the name
    // led out.
    if (errno == EXDEV) return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
    return WriteFailureReply(ctx, "Cannot create file \"" + ShownName(rel) + "\". " + error);
  }
  // JsonEscape is needed because the envelope inserts msg as it stands.
  return WriteReplyEnvelope(ctx, 0, "文件保存在：" + JsonEscape(ShownName(rel)));
}

// Saves each part into the upload folder under its last name component. A filename<N> parameter (N
// counts from 1, in part order) overrides the part's own file name, and only the text after the
// last "/" or "\" is kept, so "a\b\c.txt" becomes "c.txt". The reply's code is the number of files
// saved.
int HandleUploadMultipartFile(THttpServerRequest& ctx, RequestParams& params) {
  const std::vector<MultipartPart> parts = ParseMultipart(ctx.InContentType, ctx.InContent);
  UniqueFd root = OpenBaseFolder();
  if (!MakeFoldersBeneath(root.Get(), kUploadFolder))
    return WriteFailure(ctx, "Cannot create folder", kUploadFolder, errno);
  int count = 0;
  std::string message;
  for (size_t i = 0; i < parts.size(); ++i) {
    std::string name = GetRequestParam(params, "filename" + std::to_string(i + 1));
    if (name.empty()) name = parts[i].fileName;
    if (const size_t sep = name.find_last_of("/\\"); sep != std::string::npos) name = name.substr(sep + 1);
    if (name.empty()) continue;  // a plain form field
    // "." and ".." would name the folder itself or its parent. These names and control characters
    // throw, and files saved by earlier parts stay in place.
    if (name == "." || name == ".." || HasControl(name))
      throw std::runtime_error("Invalid file name \"" + name + "\"");
    const std::string rel = std::string(kUploadFolder) + "/" + name;
    if (WritesWhereCodeIsLoaded(root.Get(), rel)) return WriteReplyEnvelope(ctx, -1, kCodeFolderMessage);
    if (MatchInUse(root.Get(), rel, FilesInUse())) return WriteReplyEnvelope(ctx, -1, kFileInUseMessage);
    std::string error;
    if (!ReplaceFileBeneath(root.Get(), rel, std::string(parts[i].content), error)) {
      if (errno == EXDEV) return WriteReplyEnvelope(ctx, -1, kOutsideProgramFolderMessage);
      throw std::runtime_error("Cannot create file \"" + ShownName(rel) + "\". " + error);
    }
    ++count;
    // Each saved name is JSON-escaped, since the envelope inserts the message as it stands.
    message += "文件：" + JsonEscape(name) + "上传成功     ";
  }
  return WriteReplyEnvelope(ctx, count, message);
}
