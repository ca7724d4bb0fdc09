// The reply to what the request callback wrote, and the replies of the HTTP layer itself.
#pragma once

#include <memory>
#include <string>

#include "service/HttpRequestContext.h"
#include "service/http/ReplyHead.h"

namespace qvhttp {

// Status 0 (nothing answered) goes out as 404 with the header lines the callback wrote and no body; a status
// outside 200..999 is the callback's fault and goes out as 500. Bodies of compressMin bytes or more with a
// compressible type are gzipped when the client takes it. Given reuse (the connection's last reply, made
// fresh by OutReply::Recycle), the reply is made in it.
std::shared_ptr<OutReply> MakeCallbackReply(int status, THttpServerRequest& ctx, const ReplyOptions& options,
                                            size_t compressMin, std::shared_ptr<OutReply> reuse = nullptr);

// A reply of the HTTP layer (an escaping error, a refused request): the text as plain text, no other lines.
std::shared_ptr<OutReply> MakeLayerReply(unsigned code, std::string text, const ReplyOptions& options);

}  // namespace qvhttp
