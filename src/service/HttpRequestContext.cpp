#include "service/HttpRequestContext.h"

#include <strings.h>
#include <unistd.h>

TStaticFile::~TStaticFile() {
  if (fd >= 0) ::close(fd);
}

std::string THttpServerRequest::InHeader(const std::string& name) const {
  size_t pos = 0;
  while (pos < InHeaders.size()) {
    size_t end = InHeaders.find('\n', pos);
    if (end == std::string::npos) end = InHeaders.size();
    std::string line = InHeaders.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t colon = line.find(':');
    if (colon != std::string::npos && colon == name.size() &&
        strncasecmp(line.data(), name.data(), name.size()) == 0) {
      size_t v = colon + 1;
      while (v < line.size() && line[v] == ' ') ++v;
      return line.substr(v);
    }
    pos = end + 1;
  }
  return "";
}
