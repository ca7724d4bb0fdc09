// gzip of replies: which clients take it, and the zlib levels. AcceptsGzip and GzipCompress themselves are
// declared with the server (service/HttpServer.h).
#pragma once

namespace qvhttp {

// Replies made per request are compressed fast (as nginx's default level); a static file is compressed once
// and then served from memory, so it gets the better ratio.
constexpr int kGzipLevelDynamic = 1;
constexpr int kGzipLevelStatic = 6;

}  // namespace qvhttp
