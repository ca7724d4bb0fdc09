// A name is first resolved lexically (so that nothing is made for a name that leads out), then every
// component is matched without regard to case against the folder's entries and opened below the
// UserSQLFiles descriptor. Of several entries that match one component (made by hand), the smallest in
// byte order is taken, so that all spellings reach the same file as they reach the same cache entry.
#include "service/UserSqlFiles.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QString>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/ProgramState.h"
#include "platform/OpenBeneath.h"
#include "platform/TextCodec.h"
#include "service/SecretFiles.h"
#include "service/SqlFunctionKit.h"
#include "service/SqlHandlers.h"
#include "service/SqlPlaceholders.h"

namespace {

constexpr const char* kStoreFolder = "UserSQLFiles";

std::mutex g_lock;  // the one lock of the cache and the files
SqlFileUnlinkFn g_unlink = [](int dirfd, const char* name) { return unlinkat(dirfd, name, 0); };

std::string Fold(const std::string& s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toCaseFolded().toUtf8().toStdString();
}

struct Location {
  size_t appDepth = 0;             // the application's folder: the first appDepth parts
  std::vector<std::string> parts;  // the file below UserSQLFiles
  std::string key;
};

// The file of appid and name, or nullopt when either breaks the confinement.
std::optional<Location> Locate(const std::string& appid, const std::string& name) {
  if (appid.find('\0') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  const std::string folder =
      QString::fromUtf8(appid.data(), static_cast<qsizetype>(appid.size())).toUpper().toUtf8().toStdString();
  Location loc;
  std::vector<std::string> app;
  if (!WalkComponents(folder, app)) return std::nullopt;
  loc.appDepth = app.size();
  loc.parts = app;
  if (!WalkComponents(name + ".sql", loc.parts) || loc.parts.size() <= app.size()) return std::nullopt;
  for (size_t k = 0; k < app.size(); ++k)
    if (Fold(app[k]) != Fold(loc.parts[k])) return std::nullopt;
  for (const std::string& p : loc.parts) loc.key += (loc.key.empty() ? "" : "/") + Fold(p);
  return loc;
}

std::string Shown(const std::string& rel) {
  return ApiBaseDir + kStoreFolder + "/" + rel;
}

std::string ShownFile(const Location& loc) {
  std::string rel;
  for (const std::string& p : loc.parts) rel += (rel.empty() ? "" : "/") + p;
  return Shown(rel);
}

// Out of descriptors, a file that may well be there cannot be looked at: the request fails with the
// system's reason (errno), instead of the file being taken as missing.
void ThrowIfOutOfDescriptors(const Location& loc) {
  const int err = errno;
  if (err == EMFILE || err == ENFILE)
    throw SqlFileError("Cannot open file \"" + ShownFile(loc) + "\". " + std::strerror(err));
}

// The entry of folder dir that is want without regard to case; nullopt when there is none, or with errno
// when the folder cannot be read.
std::optional<std::string> FindEntry(int dir, const std::string& want) {
  const int copy = dup(dir);
  if (copy < 0) return std::nullopt;
  DIR* d = fdopendir(copy);
  if (!d) {
    const int err = errno;
    close(copy);
    errno = err;
    return std::nullopt;
  }
  const std::string folded = Fold(want);
  std::optional<std::string> best;
  while (dirent* e = readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const bool same = n == want || (IsValidUtf8(n) && Fold(n) == folded);
    if (same && (!best || n < *best)) best = n;
  }
  closedir(d);
  if (!best) errno = ENOENT;
  return best;
}

// UserSQLFiles opened (made first when make); invalid with errno when it cannot be.
UniqueFd OpenStore(bool make) {
  UniqueFd base(open(ApiBaseDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!base.Valid()) return base;
  if (make && !MakeFoldersBeneath(base.Get(), kStoreFolder)) return UniqueFd();
  return UniqueFd(OpenBeneath(base.Get(), kStoreFolder, O_RDONLY | O_DIRECTORY));
}

// The path below the store that loc names on disk: each component in the spelling of an existing entry,
// else as given. False with errno when a folder of it is missing or cannot be opened; throws SqlFileError
// out of descriptors.
bool Resolve(int store, const Location& loc, std::string& rel) {
  rel.clear();
  for (size_t k = 0; k < loc.parts.size(); ++k) {
    UniqueFd dir(OpenBeneath(store, rel, O_RDONLY | O_DIRECTORY));
    if (!dir.Valid()) {
      ThrowIfOutOfDescriptors(loc);
      return false;
    }
    const std::optional<std::string> found = FindEntry(dir.Get(), loc.parts[k]);
    if (!found) {
      ThrowIfOutOfDescriptors(loc);
      if (k + 1 < loc.parts.size()) return false;
    }
    rel += (rel.empty() ? "" : "/") + (found ? *found : loc.parts[k]);
  }
  return true;
}

// UserSQLFiles with the application's folder of loc and every missing folder between; throws SqlFileError.
UniqueFd MakeAppFolder(const Location& loc) {
  UniqueFd store = OpenStore(true);
  if (!store.Valid())
    throw SqlFileError("Cannot create folder \"" + ApiBaseDir + kStoreFolder + "\". " + std::strerror(errno));
  std::string rel;
  for (size_t k = 0; k < loc.appDepth; ++k) {
    UniqueFd dir(OpenBeneath(store.Get(), rel, O_RDONLY | O_DIRECTORY));
    const std::optional<std::string> found = dir.Valid() ? FindEntry(dir.Get(), loc.parts[k]) : std::nullopt;
    const std::string part = found ? *found : loc.parts[k];
    if (!dir.Valid() || (!found && mkdirat(dir.Get(), part.c_str(), 0755) != 0 && errno != EEXIST))
      throw SqlFileError("Cannot create folder \"" + Shown(rel + part) + "\". " + std::strerror(errno));
    rel += part + "/";
  }
  UniqueFd app(OpenBeneath(store.Get(), rel, O_RDONLY | O_DIRECTORY));
  if (!app.Valid())
    throw SqlFileError("Cannot create folder \"" + Shown(rel) + "\". " + std::strerror(errno));
  return store;
}

// A regular file's bytes; nullopt when it is missing, not regular, secret, leads out or cannot be read.
// Throws SqlFileError out of descriptors.
std::optional<std::string> ReadRegular(int store, const std::string& rel, const Location& loc) {
  UniqueFd fd(OpenBeneath(store, rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd.Valid()) ThrowIfOutOfDescriptors(loc);
  struct stat st;
  if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || IsSecretFile(st))
    return std::nullopt;
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  return bytes;
}

// Each line (split at CR LF, CR or LF) followed by CR LF.
std::string Lines(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 2);
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find_first_of("\r\n", i);
    if (j == std::string::npos) j = text.size();
    out.append(text, i, j - i);
    out += "\r\n";
    if (j < text.size() && text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
    i = j + 1;
  }
  return out;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= 32) ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= 32) --b;
  return s.substr(a, b - a);
}

SqlFileReply Fail(const char* message) {
  return {-1, message};
}

}  // namespace

std::string EncodeStoredSql(const std::string& text) {
  return "\xEF\xBB\xBF" + Lines(text);
}

std::string DecodeStoredSql(const std::string& bytes) {
  std::string text;
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    text = bytes.substr(3);
    if (!IsValidUtf8(text)) text = ConvertText(text, "UTF-8", "UTF-8");
  } else if (bytes.compare(0, 2, "\xFF\xFE") == 0) {
    text = ConvertText(bytes.substr(2), "UTF-16LE", "UTF-8");
  } else if (bytes.compare(0, 2, "\xFE\xFF") == 0) {
    text = ConvertText(bytes.substr(2), "UTF-16BE", "UTF-8");
  } else {
    text = AnsiToUtf8(bytes);
  }
  return Lines(text);
}

std::string LoadUserSqlFile(const std::string& appid, const std::string& name) {
  const std::optional<Location> loc = Locate(appid, name);
  if (!loc) return "";
  std::lock_guard lock(g_lock);
  std::string text;
  if (SqlFileCache.Get(loc->key, text) && !text.empty()) return text;
  UniqueFd store = OpenStore(false);
  if (!store.Valid()) ThrowIfOutOfDescriptors(*loc);
  std::string rel;
  if (!store.Valid() || !Resolve(store.Get(), *loc, rel)) return "";
  const std::optional<std::string> bytes = ReadRegular(store.Get(), rel, *loc);
  if (!bytes) return "";
  text = DecodeStoredSql(*bytes);
  if (!text.empty()) SqlFileCache.Put(loc->key, text);
  return text;
}

SqlFileReply CreateSqlFile(const std::string& appid, const std::optional<std::string>& file,
                           const std::optional<std::string>& sql) {
  if (!file) return Fail(kSqlFileNoFileMessage);
  const std::string name = Trim(*file);
  if (name.empty()) return Fail(kSqlFileBadNameMessage);
  const std::optional<Location> loc = Locate(appid, name);
  if (!loc) return Fail(kSqlFileBadNameMessage);
  std::lock_guard lock(g_lock);
  UniqueFd store = MakeAppFolder(*loc);
  if (!sql) return Fail(kSqlFileNoSqlMessage);
  std::string rel, error;
  const bool resolved = Resolve(store.Get(), *loc, rel);
  if (!resolved || !ReplaceFileBeneath(store.Get(), rel, EncodeStoredSql(*sql), error)) {
    if (error.empty()) error = std::strerror(errno);
    if (!resolved) {
      rel.clear();
      for (const std::string& p : loc->parts) rel += (rel.empty() ? "" : "/") + p;
    }
    throw SqlFileError("Cannot create file \"" + Shown(rel) + "\". " + error);
  }
  // The untrimmed name's entry as the request gave it, and the entry of the file written.
  if (const std::optional<Location> given = Locate(appid, *file)) SqlFileCache.Remove(given->key);
  SqlFileCache.Remove(loc->key);
  return {};
}

SqlFileReply DeleteSqlFile(const std::string& appid, const std::optional<std::string>& file) {
  if (!file) return Fail(kSqlFileNoFileMessage);
  if (file->empty()) return Fail(kSqlFileBadNameMessage);
  const std::optional<Location> loc = Locate(appid, *file);
  if (!loc) return Fail(kSqlFileBadNameMessage);
  std::lock_guard lock(g_lock);
  UniqueFd store = OpenStore(false);
  if (!store.Valid()) ThrowIfOutOfDescriptors(*loc);
  std::string rel;
  struct stat st;
  UniqueFd target;
  if (store.Valid() && Resolve(store.Get(), *loc, rel)) {
    target = UniqueFd(OpenBeneath(store.Get(), rel, O_PATH));
    if (!target.Valid()) ThrowIfOutOfDescriptors(*loc);
  }
  if (!target.Valid() || fstat(target.Get(), &st) != 0 || !S_ISREG(st.st_mode))
    return Fail(kSqlFileNotFoundMessage);
  SqlFileCache.Remove(loc->key);
  std::string base;
  UniqueFd parent(OpenParentBeneath(store.Get(), rel, base));
  if (!parent.Valid() || g_unlink(parent.Get(), base.c_str()) != 0)
    throw SqlFileError("Cannot delete file \"" + Shown(rel) + "\". " + std::strerror(errno));
  return {};
}

StoredSqlText SqlFromFileText(const std::string& appid, const std::optional<std::string>& file,
                              bool parameterIsObject) {
  StoredSqlText out;
  if (!file) {
    out.reply = Fail(kSqlFileNoFileMessage);
    return out;
  }
  if (file->empty()) {
    out.reply = Fail(kSqlFileBadNameMessage);
    return out;
  }
  out.text = LoadUserSqlFile(appid, *file);
  if (out.text.empty()) {
    out.reply = Fail(kSqlFileMissingMessage);
    return out;
  }
  if (!parameterIsObject) {
    out.reply = Fail(kSqlFileBadParameterMessage);
    out.text.clear();
    return out;
  }
  out.found = true;
  return out;
}

void SetSqlFileUnlinkForTesting(SqlFileUnlinkFn fn) {
  g_unlink = fn ? fn : [](int dirfd, const char* name) { return unlinkat(dirfd, name, 0); };
}

// The three functions of the SQL function routes. A SqlFileError leaves here and fails the request as a
// whole; "sqlfromfile" fills the placeholders once the run-SQL step has connected, by that connection's
// rules.
namespace {
std::string ReplyText(const SqlFileReply& r) {
  return r.code == 0 ? SqlOkReply() : SqlFailureReply(r.msg);
}
}  // namespace

std::string RunStoredFileFunction(const std::string& function, const SqlFunctionRequest& request) {
  const std::optional<std::string> file = RequestMemberText(request.object, "file");
  if (function == "createsqlfile")
    return ReplyText(CreateSqlFile(request.appid, file, RequestMemberText(request.object, "sql")));
  if (function == "deletesqlfile") return ReplyText(DeleteSqlFile(request.appid, file));
  const rapidjson::Value* parameter = RequestMember(request.object, "parameter");
  const StoredSqlText stored = SqlFromFileText(request.appid, file, parameter && parameter->IsObject());
  if (!stored.found) return ReplyText(stored.reply);
  PlaceholderValues values;
  for (const auto& m : parameter->GetObject())
    values.emplace_back(std::string(m.name.GetString(), m.name.GetStringLength()), JsonElementText(m.value));
  return RunSqlStep(request, stored.text, [&values](dac::Connection& c, const std::string& sql) {
    return ReplacePlaceholders(sql, values, SqlDialectOfProvider(c.ProviderName()),
                               [&c](const std::string& v) { return c.EscapeStringLiteral(v); });
  });
}
