/*
 * Turns what a request callback left in its context into a reply ready to send, and makes the HTTP
 * layer's own plain-text replies. Both settle the reply's body or file first and then hand it to
 * BuildHead.
 */
#include "service/http/CallbackReply.h"

#include "service/HttpServer.h"
#include "service/StaticFiles.h"
#include "service/http/Compression.h"

namespace qvhttp {

std::shared_ptr<OutReply> MakeCallbackReply(int status, THttpServerRequest& ctx, const ReplyOptions& options,
                                            size_t compressMin, std::shared_ptr<OutReply> reuse) {
  unsigned code = static_cast<unsigned>(status);
  bool bodyAllowed = true;
  if (status == 0) {
    code = 404;
    bodyAllowed = false;
  } else if (status < 200 || status > 999) {
    code = 500;
    ctx.OutContent = "invalid reply status " + std::to_string(status);
    ctx.OutContentType = "text/plain; charset=UTF-8";
  }
  // 204 and 304 go out without a body even when the callback wrote one.
  if (code == 204 || code == 304) bodyAllowed = false;
  auto r = reuse ? std::move(reuse) : std::make_shared<OutReply>();
  r->headOnly = options.headOnly;
  if (bodyAllowed) r->body = std::move(ctx.OutContent);
  const ReplyHeaderLines lines(ctx.OutCustomHeaders);
  // A route's file reply ("/getafile"): the route's own header lines, the bytes from its open descriptor.
  if (bodyAllowed && ctx.OutStaticFile) {
    // The descriptor's bytes replace any text the callback wrote. A file reply is never gzipped
    // here, and its Content-Type comes straight from the context.
    r->body.clear();
    r->file = std::move(ctx.OutStaticFile);
    r->fd = r->file->fd;
    r->fileSize = static_cast<uint64_t>(r->file->st.st_size);
    BuildHead(*r, code, options, lines, ctx.OutContentType, false);
    return r;
  }
  // kStaticFileContentType marks a file reply and is no real type, so it counts as none. The type
  // then falls back to the callback's own header line: with OutContentType empty and
  // "Content-Type: application/json" among the lines, the JSON type decides whether to compress.
  const std::string_view contentType = ctx.OutContentType == kStaticFileContentType
                                           ? std::string_view()
                                           : std::string_view(ctx.OutContentType);
  const std::string_view effectiveType = contentType.empty() ? lines.Value("Content-Type") : contentType;
  bool gzipped = false;
  // A body the callback already encoded is left alone. The gzipped text is kept only when it is
  // strictly smaller: a 300-byte body that compresses to 310 bytes goes out plain.
  if (options.gzipOk && r->body.size() >= compressMin && IsCompressibleContentType(effectiveType) &&
      lines.Value("Content-Encoding").empty()) {
    std::string gz = GzipCompress(r->body, kGzipLevelDynamic);
    if (gz.size() < r->body.size()) {
      r->body = std::move(gz);
      gzipped = true;
    }
  }
  BuildHead(*r, code, options, lines, contentType, gzipped);
  return r;
}

// Always a fresh reply. It carries no header lines from any callback.
std::shared_ptr<OutReply> MakeLayerReply(unsigned code, std::string text, const ReplyOptions& options) {
  auto r = std::make_shared<OutReply>();
  r->body = std::move(text);
  r->headOnly = options.headOnly;
  BuildHead(*r, code, options, {}, "text/plain; charset=UTF-8", false);
  return r;
}

}  // namespace qvhttp
