#include "service/http/Compression.h"

#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "service/HttpServer.h"
#include "service/UrlCoding.h"

bool AcceptsGzip(const std::string& acceptEncoding) {
  std::optional<double> gzipQ, starQ;
  size_t pos = 0;
  while (pos <= acceptEncoding.size()) {
    size_t end = acceptEncoding.find(',', pos);
    if (end == std::string::npos) end = acceptEncoding.size();
    std::string item = acceptEncoding.substr(pos, end - pos);
    pos = end + 1;
    size_t semi = item.find(';');
    std::string coding = qvurl::AsciiLower(item.substr(0, semi));
    coding.erase(0, coding.find_first_not_of(" \t"));
    coding.erase(coding.find_last_not_of(" \t") + 1);
    double q = 1.0;
    if (semi != std::string::npos) {
      std::string params = qvurl::AsciiLower(item.substr(semi + 1));
      size_t qp = params.find("q=");
      if (qp != std::string::npos) q = std::atof(params.c_str() + qp + 2);
    }
    if (coding == "gzip" || coding == "x-gzip")
      gzipQ = q;
    else if (coding == "*")
      starQ = q;
    if (end == acceptEncoding.size()) break;
  }
  if (gzipQ) return *gzipQ > 0;
  return starQ && *starQ > 0;
}

std::string GzipCompress(const std::string& bytes, int level) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  std::string out;
  out.resize(deflateBound(&zs, bytes.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t n = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw std::runtime_error("gzip failed");
  out.resize(n);
  return out;
}
