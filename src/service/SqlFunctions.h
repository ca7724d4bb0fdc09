// The SQL function routes "/sqljson", "/poststr" and "/poststrzip": one JSON request object names a
// "function" (run SQL text, call a stored procedure, or a stored SQL file's function), the same code for
// all three. The routes differ only in where the request text comes from ("json" or "apoststr"), in the
// compressed form of "/poststrzip" (Base64 of a zlib stream of UTF-16LE text, both ways) and in the text
// of the empty-request message.
#pragma once

#include "service/HttpRequestContext.h"

int HandleSqlJson(THttpServerRequest& ctx, RequestParams& params);     // "/sqljson"
int HandlePostStr(THttpServerRequest& ctx, RequestParams& params);     // "/poststr"
int HandlePostStrZip(THttpServerRequest& ctx, RequestParams& params);  // "/poststrzip"
