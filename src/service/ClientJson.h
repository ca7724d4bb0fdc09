// The one way the service parses JSON that a client sends: iteratively, so that no nesting a client
// chooses can exhaust a request thread's stack, and with numbers kept as the digits sent.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <string_view>

// Parses text into doc; false when it is not JSON (doc then holds the error).
bool ParseClientJson(rapidjson::Document& doc, std::string_view text);

// The parse error of doc as RapidJSON's text and its offset: "Invalid value. (offset 12)".
std::string ClientJsonErrorText(const rapidjson::Document& doc);
