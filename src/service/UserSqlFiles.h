// Stored SQL texts of client applications: "<name>.sql" in ApiBaseDir + "UserSQLFiles/" + the upper-cased
// "appid", UTF-8 with a byte-order mark and CR LF after each line; read by the byte-order mark, else in the
// ANSI code page. A name or "appid" whose normalised path leaves the application's folder (either
// separator, "..", a NUL) names no file; files are reached only below a descriptor of UserSQLFiles, so no
// symbolic link leads out, and only regular files are read. Names find their file without regard to
// letter case, keeping the spelling of a file that exists.
//
// SqlFileCache keeps each text read, under the folded path of its file, so every spelling that reaches a
// file shares one entry. One lock spans a lookup with its read and addition, and a write or delete with
// its removal, so no thread caches a text another is replacing.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "service/SqlFunctionKit.h"

inline constexpr const char* kSqlFileNoFileMessage = "客户端上传的JSON格式有错误，没有指定file值";
inline constexpr const char* kSqlFileBadNameMessage =
    "客户端上传的JSON格式有错误，FileName值要为一个合法的文件名且不能为空";
inline constexpr const char* kSqlFileNoSqlMessage = "客户端上传的JSON格式有错误，没有指定sql的值";
inline constexpr const char* kSqlFileNotFoundMessage = "指定的file不存在";
inline constexpr const char* kSqlFileMissingMessage = "您指定的sql文件不存在";
inline constexpr const char* kSqlFileBadParameterMessage =
    "客户端上传的JSON格式有错误，parameter值格式可能有误";

// A folder or file that could not be made, written or deleted; what() carries the system's reason. The
// request then fails as a whole.
class SqlFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The outcome of a function that did not throw: code 0 with "ok", or -1 with one of the messages above.
struct SqlFileReply {
  int code = 0;
  std::string msg = "ok";
};

// The stored text of appid's file name, "" when there is none, it is empty, unreadable or confined out.
// Throws SqlFileError when the process is out of descriptors: the file may well be there.
std::string LoadUserSqlFile(const std::string& appid, const std::string& name);

// "createsqlfile" and "deletesqlfile" with the texts of the members "file" and "sql" (nullopt: absent).
// Throw SqlFileError, out of descriptors too.
SqlFileReply CreateSqlFile(const std::string& appid, const std::optional<std::string>& file,
                           const std::optional<std::string>& sql);
SqlFileReply DeleteSqlFile(const std::string& appid, const std::optional<std::string>& file);

// "sqlfromfile" before its run: the stored text to fill and run, or the failure reply.
struct StoredSqlText {
  bool found = false;
  std::string text;
  SqlFileReply reply;
};
StoredSqlText SqlFromFileText(const std::string& appid, const std::optional<std::string>& file,
                              bool parameterIsObject);

// The text as stored (byte-order mark, each line followed by CR LF) and back.
std::string EncodeStoredSql(const std::string& text);
std::string DecodeStoredSql(const std::string& bytes);

// Test seam: removes name in the folder dirfd (unlinkat by default); 0 or -1 with errno.
using SqlFileUnlinkFn = int (*)(int dirfd, const char* name);
void SetSqlFileUnlinkForTesting(SqlFileUnlinkFn fn);

// The stored SQL files' functions of the SQL function routes: "createsqlfile", "deletesqlfile" and
// "sqlfromfile" (function lower-cased) get their reply text here.
std::string RunStoredFileFunction(const std::string& function, const SqlFunctionRequest& request);
