// multipart/form-data bodies (RFC 7578): the boundary from the content type, each part's headers, its
// form name and file name, and its content bytes exactly as sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct MultipartPart {
  std::string headers;       // the part's header lines, CR LF between them
  std::string name;          // Content-Disposition name
  std::string fileName;      // Content-Disposition filename (UTF-8 as sent), "" for a plain field
  std::string contentType;   // the part's Content-Type, "" when absent
  std::string_view content;  // into the body given to ParseMultipart
};

// The boundary parameter of a multipart content type (quoted or not), "" when it is not multipart or has
// none.
std::string MultipartBoundary(std::string_view contentType);

// The parts of body in order. A body that is not multipart, or lacks its closing delimiter, has none. The
// parts' content views point into body.
std::vector<MultipartPart> ParseMultipart(std::string_view contentType, std::string_view body);
