/*
 * Gives the request context its lazy header lookup, its reset between requests on one connection,
 * and the closing of a static reply's descriptor. InHeader builds the index on its first call and
 * from then on reads spans of InHeaders.
 */
#include "service/HttpRequestContext.h"

#include <strings.h>
#include <unistd.h>

TStaticFile::~TStaticFile() {
  if (fd >= 0) ::close(fd);
}

void THttpServerRequest::IndexHeaders() const {
  headerIndexed_ = true;
  headerIndex_.clear();
  size_t pos = 0;
  while (pos < InHeaders.size()) {
    size_t end = InHeaders.find('\n', pos);
    if (end == std::string::npos) end = InHeaders.size();
    size_t lineEnd = end;
    if (lineEnd > pos && InHeaders[lineEnd - 1] == '\r') --lineEnd;
    // The colon is searched from the line start; a colon past lineEnd belongs to a later line, so
    // this line is skipped as having no name.
    size_t colon = InHeaders.find(':', pos);
    if (colon != std::string::npos && colon < lineEnd) {
      size_t v = colon + 1;
      while (v < lineEnd && InHeaders[v] == ' ') ++v;
      headerIndex_.push_back({static_cast<uint32_t>(pos), static_cast<uint32_t>(colon - pos),
                              static_cast<uint32_t>(v), static_cast<uint32_t>(lineEnd - v)});
    }
    pos = end + 1;
  }
}

void THttpServerRequest::Clear() {
  for (std::string* s : {&Url, &Method, &InHeaders, &InContentType, &InContent, &RemoteIP, &OutContent,
                         &OutContentType, &OutCustomHeaders})
    s->clear();
  OutStaticFile.reset();
  // Resetting the flag makes the next InHeader index the new InHeaders instead of using offsets
  // into the old text.
  headerIndex_.clear();
  headerIndexed_ = false;
}

std::string THttpServerRequest::InHeader(const std::string& name) const {
  if (!headerIndexed_) IndexHeaders();
  for (const HeaderSpan& h : headerIndex_)
    if (h.nameLength == name.size() && strncasecmp(InHeaders.data() + h.name, name.data(), name.size()) == 0)
      return InHeaders.substr(h.value, h.valueLength);
  return "";
}
