// Small helpers shared by the tests: temporary folders and files, the schema of the local database.
#pragma once

#include <sys/resource.h>

#include <string>
#include <vector>

namespace qvtest {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }  // with a trailing '/'
  std::string file(const std::string& name) const { return path_ + name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// A request value percent-encoded by the program's encoder (kPercentUnreserved: a blank as %20).
std::string PercentEncode(const std::string& value);

// True when the command-line tool is on PATH; tests that need one skip without it.
bool HaveTool(const std::string& name);

// Creates a SQLite database file at path from db/schema.sql (with the SyncTime rows).
void CreateSchemaDatabase(const std::string& path);

// While it lives, this process has no descriptor left: the soft limit is lowered to at most 512 and the
// rest filled with /dev/null. Release() (or the destructor) gives them back.
class DescriptorsExhausted {
 public:
  DescriptorsExhausted();
  ~DescriptorsExhausted() { Release(); }
  DescriptorsExhausted(const DescriptorsExhausted&) = delete;
  DescriptorsExhausted& operator=(const DescriptorsExhausted&) = delete;
  void Release();
  // The errno of the open that found none left: EMFILE when the filling worked.
  int error() const { return error_; }

 private:
  struct rlimit old_ {};
  bool lowered_ = false;
  std::vector<int> fillers_;
  int error_ = 0;
};

}  // namespace qvtest
