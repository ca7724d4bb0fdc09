// The API toolkit: the route table under ApiRootPath and what its handlers share (parameter lookup, JSON
// message escaping, reply writers).
#pragma once

#include <string>

#include "service/HttpRequestContext.h"

// Offers the lower-cased path to the route table; the handler's status, or 0 when no route matches.
int DispatchApiRequest(const std::string& lowerPath, THttpServerRequest& ctx, RequestParams& params);

// The decoded value of the first entry named name (compared without regard to case), or "".
std::string GetRequestParam(const RequestParams& params, const std::string& name);

// The text escaped as the inside of a JSON string, without the quotes.
std::string JsonEscapeMessage(const std::string& text);

// Sets the reply body to the text (UTF-8), nothing added.
void WriteResponseText(THttpServerRequest& ctx, const std::string& text);
