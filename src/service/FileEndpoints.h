// The API's file routes: delete, download whole or in chunks, upload whole or appended in chunks, multipart
// upload into wwwroot/Vxuploadfiles. Every name lies below ApiBaseDir: opened, made and removed through
// OpenBeneath, so neither ".." nor a symbolic link leads out. The files the running program holds (its own
// file, the local database and its journals, the deployment settings, the HTTPS key) are not written, and
// the secret ones (SecretFiles.h) are not read under any name. Nothing is written where Qt or the loader read
// code from (QtLibraryPaths.h).
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

inline constexpr const char* kNoSuchFileMessage = "没有此文件";
inline constexpr const char* kOutsideProgramFolderMessage = "文件路径不在程序目录之内";
inline constexpr const char* kFileInUseMessage = "文件正在使用，不能写入";
// A write into a place code is loaded from (IsCodeLoadingPath).
inline constexpr const char* kCodeFolderMessage = "此位置存放程序代码，不能写入";
inline constexpr const char* kDeleteFailedMessage = "删除时异常，删除失败，请稍后重试";
inline constexpr size_t kDownloadChunkBytes = 1048576;

// The name joined from a client's path and filename made relative to the base folder: "\" and "/" both
// separate folders, "." and ".." are resolved. False when it leads out: a rooted name, a drive ("C:"), a NUL,
// or ".." above the base.
bool NormalizeApiName(const std::string& joined, std::string& rel);

// A decimal 64-bit integer: an optional sign and digits. Throws "'<text>' is not a valid integer value".
int64_t ParseInt64Text(const std::string& text);

int HandleDeleteFile(THttpServerRequest& ctx, RequestParams& params);            // "/deleteafile"
int HandleGetFileByContinue(THttpServerRequest& ctx, RequestParams& params);     // "/getafilebycontinue"
int HandleGetFile(THttpServerRequest& ctx, RequestParams& params);               // "/getafile"
int HandleUploadFileByContinue(THttpServerRequest& ctx, RequestParams& params);  // "/Uploadafilebycontinue"
int HandleUploadFile(THttpServerRequest& ctx, RequestParams& params);            // "/Uploadafile"
int HandleUploadMultipartFile(THttpServerRequest& ctx, RequestParams& params);   // "/UploadMultipartFile"
