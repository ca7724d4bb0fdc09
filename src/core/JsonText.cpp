#include "core/JsonText.h"

#include "dac/Utf8.h"
#include "platform/TextCodec.h"

namespace {

const char kHexUpper[] = "0123456789ABCDEF";

void AppendU16(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHexUpper[(unit >> 12) & 0xF];
  out += kHexUpper[(unit >> 8) & 0xF];
  out += kHexUpper[(unit >> 4) & 0xF];
  out += kHexUpper[unit & 0xF];
}

// The backslash form of one of the seven characters that every rule writes so, or nullptr.
const char* ShortForm(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

}  // namespace

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  AppendJsonEscaped(out, text);
  return out;
}

void AppendJsonEscaped(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the bytes not yet copied
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Only control bytes, '"' and '\\' reach the lookup; control bytes outside the seven forms
    // stay in the run and are copied unchanged.
    if (c > '\\' || (c >= ' ' && c != '"' && c != '\\')) continue;
    if (const char* form = ShortForm(c)) {
      out.append(text.data() + run, i - run);
      out += form;
      run = i + 1;
    }
  }
  out.append(text.data() + run, text.size() - run);
}

std::string JsonEscapeAscii(std::string_view text, JsonControls controls) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // i is not advanced in this branch, so NextUtf8CodePoint moves it past the sequence it
      // reads.
      dac::EmitUtf16(NextUtf8CodePoint(text, i), [&](char16_t u) { AppendU16(out, u); });
      continue;
    }
    ++i;
    const char* form = ShortForm(c);
    if (form && (c == '"' || c == '\\' || controls == JsonControls::ShortForms))
      out += form;
    else if (c < 32)
      AppendU16(out, c);
    else
      out += static_cast<char>(c);
  }
  return out;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  AppendJsonStringInside(out, s);
  out += '"';
}

void AppendJsonStringInside(std::string& out, std::string_view s) {
  size_t run = 0;  // start of the bytes not yet copied
  size_t i = 0;
  const auto flush = [&](size_t upTo) { out.append(s.data() + run, upTo - run); };
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const size_t len = Utf8SequenceLength(s, i);
      if (len) {
        i += len;
        continue;
      }
      flush(i);
      // A fixed three-byte replacement stands for the one bad byte, and scanning resumes at the
      // next byte.
      out += "\xEF\xBF\xBD";
      run = ++i;
      continue;
    }
    flush(i);
    if (const char* form = ShortForm(c)) {
      out += form;
    } else {
      out += "\\u00";
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    }
    run = ++i;
  }
  flush(i);
}
