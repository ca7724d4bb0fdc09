// One HTTP request as the handlers see it, apart from any socket: what came in, and the reply the
// handlers write. Handling a request is a function from this context to a status.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "service/RequestBudget.h"
#include "service/RequestParams.h"

// The open file of a static-file reply: opened once where the name is resolved (StaticFiles.cpp), sent from
// by the HTTP layer, closed with the last copy of the context that holds it.
struct TStaticFile {
  TStaticFile(int fd, const struct stat& st) : fd(fd), st(st) {}
  ~TStaticFile();
  TStaticFile(const TStaticFile&) = delete;
  TStaticFile& operator=(const TStaticFile&) = delete;
  int fd;
  struct stat st;
};

struct THttpServerRequest {
  // In.
  std::string Url;            // raw path with its query string
  std::string Method;         // "GET", "POST", ...
  std::string InHeaders;      // "Name: value" lines joined by CR LF
  std::string InContentType;  // value of Content-Type
  std::string InContent;      // body bytes
  std::string RemoteIP;
  // The request's share of the in-flight budget (set by the HTTP layer; null: no limit).
  RequestBudget* Budget = nullptr;

  // Out.
  std::string OutContent;
  std::string OutContentType;
  std::string OutCustomHeaders;  // extra header lines joined by CR LF
  // With OutContentType kStaticFileContentType: the file named by OutContent, already open (may be null,
  // the HTTP layer then opens OutContent itself). With any other content type: a route's file reply, sent
  // from this descriptor with the reply's own header lines and content type.
  std::shared_ptr<TStaticFile> OutStaticFile;

  // Value of a request header, names compared without regard to case; empty when absent. The first call
  // indexes InHeaders; change InHeaders only before it.
  std::string InHeader(const std::string& name) const;
  // Empties every field, for the next request on the same connection; the texts keep their room.
  void Clear();

 private:
  struct HeaderSpan {
    uint32_t name, nameLength, value, valueLength;  // offsets into InHeaders
  };
  mutable std::vector<HeaderSpan> headerIndex_;
  mutable bool headerIndexed_ = false;
  void IndexHeaders() const;
};

// Content type of the API's replies.
inline constexpr const char* kTextHtmlUtf8 = "text/html; charset=UTF-8";

// OutContentType of a static-file reply: OutContent is then the full name of the file that the HTTP layer
// sends from disk, and OutCustomHeaders holds only its "Content-type: " line.
inline constexpr const char* kStaticFileContentType = "!STATICFILE";
