// A part ends where CR LF "--" boundary begins; everything between the header block and that point is the
// content, bytes as they came.
#include "service/Multipart.h"

#include "service/UrlCoding.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value of parameter name in a header value of the form "x; a=b; c="d"". Names compare without case;
// a quoted value runs to the next quote.
std::string HeaderParam(std::string_view value, std::string_view name) {
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // past ";"
    const size_t keyEnd = value.find_first_of("=;", i);
    if (keyEnd == std::string_view::npos) return "";
    const std::string_view key = Trim(value.substr(i, keyEnd - i));
    if (value[keyEnd] == ';') {
      i = keyEnd;
      continue;
    }
    i = keyEnd + 1;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    std::string_view v;
    if (i < value.size() && value[i] == '"') {
      const size_t close = value.find('"', i + 1);
      v = value.substr(i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      i = close == std::string_view::npos ? value.size() : value.find(';', close);
    } else {
      const size_t end = value.find(';', i);
      v = Trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end;
    }
    if (qvurl::AsciiIEquals(key, name)) return std::string(v);
  }
  return "";
}

std::string HeaderValue(std::string_view headers, std::string_view name) {
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    if (end == std::string_view::npos) end = headers.size();
    const std::string_view line = headers.substr(start, end - start);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos && qvurl::AsciiIEquals(Trim(line.substr(0, colon)), name))
      return std::string(Trim(line.substr(colon + 1)));
    start = end + 2;
  }
  return "";
}

}  // namespace

std::string MultipartBoundary(std::string_view contentType) {
  const std::string_view type = Trim(contentType.substr(0, contentType.find(';')));
  if (!qvurl::AsciiLower(type).starts_with("multipart/")) return "";
  return HeaderParam(contentType, "boundary");
}

std::vector<MultipartPart> ParseMultipart(std::string_view contentType, std::string_view body) {
  const std::string boundary = MultipartBoundary(contentType);
  if (boundary.empty()) return {};
  const std::string dash = "--" + boundary;
  const std::string delimiter = "\r\n" + dash;
  // The first delimiter opens the body or follows a preamble's CR LF.
  size_t pos;
  if (body.substr(0, dash.size()) == dash) {
    pos = dash.size();
  } else {
    const size_t d = body.find(delimiter);
    if (d == std::string_view::npos) return {};
    pos = d + delimiter.size();
  }
  std::vector<MultipartPart> parts;
  for (;;) {
    if (body.substr(pos, 2) == "--") return parts;  // the closing delimiter
    // Transport padding, then the line break that ends the delimiter line.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return {};
    pos += 2;
    MultipartPart part;
    const size_t headersEnd = body.substr(pos, 2) == "\r\n" ? pos : body.find("\r\n\r\n", pos);
    if (headersEnd == std::string_view::npos) return {};
    part.headers = std::string(body.substr(pos, headersEnd - pos));
    const size_t contentStart = headersEnd == pos ? pos + 2 : headersEnd + 4;
    const size_t next = body.find(delimiter, contentStart);
    if (next == std::string_view::npos) return {};
    part.content = body.substr(contentStart, next - contentStart);
    const std::string disposition = HeaderValue(part.headers, "Content-Disposition");
    part.name = HeaderParam(disposition, "name");
    part.fileName = HeaderParam(disposition, "filename");
    part.contentType = HeaderValue(part.headers, "Content-Type");
    parts.push_back(std::move(part));
    pos = next + delimiter.size();
  }
}
