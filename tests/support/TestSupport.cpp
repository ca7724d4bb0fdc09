/*
 * Test helpers over files, the environment and process limits: a self-removing temporary folder, a
 * PATH lookup, whole-file read and write, the program's percent encoder, a SQLite database built
 * from the source tree's schema, and a guard that uses up file descriptors until released.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/PercentEncoding.h"

namespace qvtest {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qvtest-XXXXXX").string();
  // mkdtemp rewrites the XXXXXX in place, so the writable buffer becomes the folder's name.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl + "/";
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  std::filesystem::remove_all(path_, ec);
}

bool HaveTool(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + name;
    // Empty PATH entries (end == start) are skipped, not taken as the current folder; "<=" lets
    // the last entry be checked.
    if (end > start && access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string PercentEncode(const std::string& value) {
  return ::PercentEncode(value, kPercentUnreserved);
}

void CreateSchemaDatabase(const std::string& path) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot create " + path);
  std::string schema = ReadFile(std::string(QV_SOURCE_DIR) + "/db/schema.sql");
  char* err = nullptr;
  // sqlite3_exec runs every statement of the script; the message is copied before freeing and the
  // database is closed before throwing.
  int rc = sqlite3_exec(db, schema.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("schema: " + msg);
}

DescriptorsExhausted::DescriptorsExhausted() {
  if (getrlimit(RLIMIT_NOFILE, &old_) == 0) {
    struct rlimit low = old_;
    // Lowering the soft limit to at most 512 keeps the filling loop short; if getrlimit fails,
    // filling runs to the current limit.
    low.rlim_cur = old_.rlim_cur < 512 ? old_.rlim_cur : 512;
    lowered_ = setrlimit(RLIMIT_NOFILE, &low) == 0;
  }
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers_.push_back(fd);
  // errno from the open that failed and ended the loop.
  error_ = errno;
}

void DescriptorsExhausted::Release() {
  for (int fd : fillers_) close(fd);
  fillers_.clear();
  // Restores the limit only if it was lowered; clearing fillers_ and lowered_ lets the destructor
  // call this again harmlessly.
  if (lowered_) setrlimit(RLIMIT_NOFILE, &old_);
  lowered_ = false;
}

}  // namespace qvtest
