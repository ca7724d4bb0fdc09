/*
 * Decides from an Accept-Encoding value whether a client takes gzip, and compresses a whole buffer
 * into the gzip format with zlib in a single pass.
 */
#include "service/http/Compression.h"

#include <zlib.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "service/HttpServer.h"
#include "service/UrlCoding.h"

namespace {

std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The q value of an item's parameters ("; q=0.5"), 1 when it has none.
double QValue(std::string_view params) {
  for (size_t i = 0; i + 1 < params.size(); ++i) {
    if ((params[i] == 'q' || params[i] == 'Q') && params[i + 1] == '=') {
      double q = 0;
      std::string_view digits = params.substr(i + 2);
      while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), q);
      return ec == std::errc() ? q : 0;
    }
  }
  return 1.0;
}

}  // namespace

// Splits on commas. The last gzip or x-gzip item sets the answer, and "*" counts only when gzip is
// not named. "gzip;q=0, *" gives false, "br, *;q=0.1" gives true, and an empty value gives false.
bool AcceptsGzip(std::string_view acceptEncoding) {
  std::optional<double> gzipQ, starQ;
  size_t pos = 0;
  while (pos <= acceptEncoding.size()) {
    size_t end = acceptEncoding.find(',', pos);
    if (end == std::string_view::npos) end = acceptEncoding.size();
    std::string_view item = acceptEncoding.substr(pos, end - pos);
    pos = end + 1;
    size_t semi = item.find(';');
    std::string_view coding = Trim(item.substr(0, semi));
    double q = semi == std::string_view::npos ? 1.0 : QValue(item.substr(semi + 1));
    if (qvurl::AsciiIEquals(coding, "gzip") || qvurl::AsciiIEquals(coding, "x-gzip"))
      gzipQ = q;
    else if (coding == "*")
      starQ = q;
    // Leaving here, instead of stepping past the end, still lets a trailing empty item be read.
    if (end == acceptEncoding.size()) break;
  }
  if (gzipQ) return *gzipQ > 0;
  return starQ && *starQ > 0;
}

std::string GzipCompress(const std::string& bytes, int level) {
  z_stream zs{};
  // A window of 15 + 16 makes zlib write a gzip header and trailer instead of a zlib wrapper.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  // The output gets the bound deflate gives for this input, plus slack, so that one Z_FINISH call
  // is expected to finish the stream.
  out.resize(deflateBound(&zs, bytes.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  // The stream is freed before any throw, so a failed call leaks nothing.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  out.resize(n);
  return out;
}
