// The request service's text rules. Each loop walks the bytes once; none allocates more than its output.
#include "service/UrlCoding.h"

#include <cstdint>

namespace qvurl {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 sequence at text[i]; returns the code point and advances i, or U+FFFD and advances
// by one byte when the sequence is invalid (so that every invalid byte gives one U+FFFD).
char32_t NextCodePoint(std::string_view text, size_t& i) {
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len;
  char32_t cp;
  char32_t min;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    ++i;
    return 0xFFFD;
  }
  if (i + len > text.size()) {
    ++i;
    return 0xFFFD;
  }
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return 0xFFFD;
  }
  i += len;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

const char kHexUpper[] = "0123456789ABCDEF";

void AppendU16(std::string& out, unsigned unit) {
  out += "\\u";
  out += kHexUpper[(unit >> 12) & 0xF];
  out += kHexUpper[(unit >> 8) & 0xF];
  out += kHexUpper[(unit >> 4) & 0xF];
  out += kHexUpper[unit & 0xF];
}

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int h = HexValue(text[i + 1]), l = HexValue(text[i + 2]);
      if (h >= 0 && l >= 0) {
        out += static_cast<char>(h * 16 + l);
        i += 2;
        continue;
      }
    }
    out += (plusIsBlank && c == '+') ? ' ' : c;
  }
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t before = i;
    char32_t cp = NextCodePoint(text, i);
    if (cp == 0xFFFD && i == before + 1) return false;
  }
  return true;
}

std::string Utf8Clean(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextCodePoint(text, i));
  return out;
}

std::string DecodePath(std::string_view text) {
  std::string raw = PercentDecode(text, false);
  if (IsValidUtf8(raw)) return raw;
  return Utf8Clean(raw);
}

std::string DecodeStaticUrl(std::string_view text) {
  return PercentDecode(text, true);
}

std::string DecodeValue(std::string_view text, bool* ok) {
  if (ok) *ok = true;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 1 < text.size() && text[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (i + 2 < text.size()) {
        int h = HexValue(text[i + 1]), l = HexValue(text[i + 2]);
        if (h >= 0 && l >= 0) {
          out += static_cast<char>(h * 16 + l);
          i += 2;
          continue;
        }
      }
      if (ok) *ok = false;
      return "";
    }
    out += c == '+' ? ' ' : c;
  }
  if (IsValidUtf8(out)) return out;
  return Utf8Clean(out);
}

std::string EncodeName(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '!' || u == '$' ||
        u == '\'' || u == '(' || u == ')' || u == '*' || u == '-' || u == '.' || u == '_' || u == '@') {
      out += c;
    } else if (u == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHexUpper[u >> 4];
      out += kHexUpper[u & 0xF];
    }
  }
  return out;
}

void SplitDelimited(std::string_view text, std::vector<std::string>& out) {
  // Delphi's TStrings.DelimitedText (StrictDelimiter off): blanks and control characters end an unquoted
  // entry and are skipped between entries; a NUL ends the whole text.
  size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  const size_t n = text.size();
  auto blank = [&](size_t i) { return i < n && static_cast<unsigned char>(text[i]) <= ' '; };
  size_t p = 0;
  while (blank(p)) ++p;
  while (p < n) {
    std::string entry;
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          if (p + 1 < n && text[p + 1] == '"') {
            entry += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        entry += text[p++];
      }
    } else {
      size_t start = p;
      while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != '&') ++p;
      entry.assign(text.substr(start, p - start));
    }
    out.push_back(std::move(entry));
    while (blank(p)) ++p;
    if (p < n && text[p] == '&') {
      if (p + 1 >= n) out.emplace_back();
      do {
        ++p;
      } while (blank(p));
    }
  }
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      char32_t cp = NextCodePoint(text, i);
      if (cp >= 0x10000) {
        cp -= 0x10000;
        AppendU16(out, 0xD800 + (cp >> 10));
        AppendU16(out, 0xDC00 + (cp & 0x3FF));
      } else {
        AppendU16(out, cp);
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (c < 32)
          AppendU16(out, c);
        else
          out += static_cast<char>(c);
    }
  }
  return out;
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool AsciiIEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

bool AsciiIContains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  if (needle.size() > haystack.size()) return false;
  for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (AsciiIEquals(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

}  // namespace qvurl
