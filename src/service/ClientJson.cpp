/*
 * Wraps RapidJSON so that every client body is parsed the same way, and turns a failed parse into
 * readable text with its byte offset.
 */
#include "service/ClientJson.h"

#include <rapidjson/error/en.h>

bool ParseClientJson(rapidjson::Document& doc, std::string_view text) {
  doc.Parse<rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag>(text.data(), text.size());
  return !doc.HasParseError();
}

std::string ClientJsonErrorText(const rapidjson::Document& doc) {
  return std::string(rapidjson::GetParseError_En(doc.GetParseError())) + " (offset " +
         std::to_string(doc.GetErrorOffset()) + ")";
}
