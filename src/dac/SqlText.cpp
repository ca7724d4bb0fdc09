/*
 * Finds ":Name" parameters and statement ends in SQL text, and converts between column or
 * parameter text and the layer's Value. Walk is the one scanner: it splits a text into plain runs
 * and whole literals or comments by dialect. Scan uses the plain runs to cut out parameters, and
 * SplitStatements walks the resulting text pieces again to cut at ';'. AddText merges text, so a
 * piece list never holds two text pieces in a row. FromText parses a column's text by field type,
 * falling back to text when it does not parse; ParamText writes values the other way for bound
 * parameters.
 */
#include "dac/SqlText.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dac/CivilDays.h"

namespace dac::sqltext {

namespace {

// Bytes from 0x80 up count as name characters, so a UTF-8 name after ':' is read whole without
// decoding.
bool NameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool NameChar(unsigned char c) {
  return NameStart(c) || (c >= '0' && c <= '9');
}

// End of a quoted part starting at s[i] (the quote), past its closing quote; a doubled quote stands for
// one, and with backslash escapes a backslash takes the next character.
size_t SkipQuoted(std::string_view s, size_t i, char close, bool backslash) {
  ++i;
  while (i < s.size()) {
    // The backslash and the character after it are skipped together; if that jumps past the end,
    // the literal runs to the end.
    if (backslash && s[i] == '\\') {
      i += 2;
      continue;
    }
    if (s[i] == close) {
      // For ']' a doubled quote is not an escape, so "[a]]b]" ends after "[a]".
      if (i + 1 < s.size() && s[i + 1] == close && close != ']') {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  // An unclosed literal runs to the end, so nothing after it is scanned for parameters or ';'.
  return s.size();
}

// PostgreSQL $tag$...$tag$ at s[i]; npos when s[i] starts none.
size_t SkipDollar(std::string_view s, size_t i) {
  size_t j = i + 1;
  while (j < s.size() && (NameChar(static_cast<unsigned char>(s[j])) && s[j] != '$')) ++j;
  if (j >= s.size() || s[j] != '$') return std::string_view::npos;
  // A tag may not start with a digit, so "$1$" does not open a dollar quote.
  if (j > i + 1 && s[i + 1] >= '0' && s[i + 1] <= '9') return std::string_view::npos;  // $1
  const std::string_view tag = s.substr(i, j - i + 1);
  const size_t end = s.find(tag, j + 1);
  // The same tag is searched after the opening one, e.g. "$fn$ ... $fn$"; "$$" is the empty tag,
  // and an unclosed one runs to the end.
  return end == std::string_view::npos ? s.size() : end + tag.size();
}

void AddText(std::vector<Piece>& out, std::string_view text) {
  if (text.empty()) return;
  // Appending to a trailing text piece keeps text contiguous; empty text adds nothing.
  if (!out.empty() && !out.back().param)
    out.back().text.append(text);
  else
    out.push_back({false, std::string(text)});
}

// Visits s, calling plain(from, to) for runs outside literals and comments, whole(from, to) for literals
// and comments.
template <class Plain, class Whole>
void Walk(std::string_view s, Dialect d, Plain plain, Whole whole) {
  size_t i = 0, run = 0;
  const auto flushTo = [&](size_t k) {
    if (k > run) plain(run, k);
  };
  while (i < s.size()) {
    const char c = s[i];
    size_t end = std::string_view::npos;
    if (c == '\'') {
      // E'...' takes backslash escapes only when the E is not the tail of a longer name, so
      // "TYPE'x'" is an ordinary literal.
      const bool escapeString = d == Dialect::Postgres && i > 0 && (s[i - 1] == 'E' || s[i - 1] == 'e') &&
                                (i < 2 || !NameChar(static_cast<unsigned char>(s[i - 2])));
      end = SkipQuoted(s, i, '\'', d == Dialect::MySql || escapeString);
    } else if (c == '"') {
      end = SkipQuoted(s, i, '"', d == Dialect::MySql);
    } else if (c == '`' && d != Dialect::Postgres) {
      end = SkipQuoted(s, i, '`', false);
    } else if (c == '[' && d == Dialect::Odbc) {
      end = SkipQuoted(s, i, ']', false);
    } else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
      // Line comments include their newline, or run to the end of the text.
      end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end + 1;
    } else if (c == '#' && d == Dialect::MySql) {
      end = s.find('\n', i);
      end = end == std::string_view::npos ? s.size() : end + 1;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      end = s.find("*/", i + 2);
      end = end == std::string_view::npos ? s.size() : end + 2;
    } else if (c == '$' && d == Dialect::Postgres &&
               (i == 0 || !NameChar(static_cast<unsigned char>(s[i - 1])))) {
      end = SkipDollar(s, i);
    }
    // Any other character just extends the current plain run.
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    flushTo(i);
    whole(i, end);
    i = run = end;
  }
  flushTo(s.size());
}

bool Digits(std::string_view s, size_t& i, size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  // Exactly n digits are read; i moves only on success, so "2024-1-05" fails at the month and
  // stays text.
  for (size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += n;
  return true;
}

// hh:mm[:ss[.fraction]] at s[i]; milliseconds of the day.
bool Time(std::string_view s, size_t& i, double& ms) {
  int h, mi, sec = 0;
  if (!Digits(s, i, 2, h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, i, 2, mi)) return false;
  double frac = 0;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      double scale = 0.1;
      // The fraction may have any number of digits; it is rounded to milliseconds below.
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        frac += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
      }
    }
  }
  // Hours up to 24 and seconds up to 60 are accepted. "12:30:15.25" gives
  // ((12*60+30)*60+15)*1000+250 = 45015250 ms.
  if (h > 24 || mi > 59 || sec > 60) return false;
  ms = ((h * 60.0 + mi) * 60.0 + sec) * 1000.0 + std::round(frac * 1000.0);
  return true;
}

bool ZoneOrEnd(std::string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  // After spaces, the text must end or start a zone with '+', '-' or 'Z'.
  if (i == s.size()) return true;
  return s[i] == '+' || s[i] == '-' || s[i] == 'Z';
}

Value DateValue(std::string_view s) {
  size_t i = 0;
  int y, m, d;
  // A third character ':' in a text of at least 8 means a bare time: "12:30:00" becomes
  // 45000000/86400000 ≈ 0.5208 of a day, with day number 0.
  if (s.size() >= 8 && s[2] == ':') {
    double ms;
    if (Time(s, i, ms) && ZoneOrEnd(s, i)) return Value::DateTime(ms / 86400000.0);
    return Value::Text(std::string(s));
  }
  if (!Digits(s, i, 4, y) || i >= s.size() || s[i] != '-') return Value::Text(std::string(s));
  ++i;
  if (!Digits(s, i, 2, m) || i >= s.size() || s[i] != '-') return Value::Text(std::string(s));
  ++i;
  if (!Digits(s, i, 2, d)) return Value::Text(std::string(s));
  // Checked before the month range, which would otherwise leave "0000-00-00" as text.
  if (y == 0 && m == 0 && d == 0) return Value::Null();  // MySQL's zero date
  // Any day up to 31 passes for every month.
  if (m < 1 || m > 12 || d < 1 || d > 31) return Value::Text(std::string(s));
  double ms = 0;
  if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
    ++i;
    if (!Time(s, i, ms)) return Value::Text(std::string(s));
  }
  if (!ZoneOrEnd(s, i)) return Value::Text(std::string(s));
  // Whole days from DaysFromCivil plus the day fraction of the time.
  return Value::DateTime(
      static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d))) +
      ms / 86400000.0);
}

}  // namespace

// For example, "select :id, '12:30', x::int" gives text "select ", param "id", then text ",
// '12:30', x::int".
std::vector<Piece> Scan(std::string_view s, Dialect d) {
  std::vector<Piece> out;
  Walk(
      s, d,
      [&](size_t from, size_t to) {
        size_t i = from, run = from;
        while (i < to) {
          // A run of two or more colons, such as a "::" cast, is skipped whole, so ":::x" yields
          // no parameter.
          if (s[i] == ':' && i + 1 < to && s[i + 1] == ':') {
            i += 2;
            while (i < to && s[i] == ':') ++i;
            continue;
          }
          // The name must start with a letter, '_' or a high byte, so ":1" stays text.
          if (s[i] == ':' && i + 1 < to && NameStart(static_cast<unsigned char>(s[i + 1]))) {
            AddText(out, s.substr(run, i - run));
            size_t j = i + 1;
            while (j < to && NameChar(static_cast<unsigned char>(s[j]))) ++j;
            out.push_back({true, std::string(s.substr(i + 1, j - i - 1))});
            i = run = j;
            continue;
          }
          ++i;
        }
        AddText(out, s.substr(run, to - run));
      },
      [&](size_t from, size_t to) { AddText(out, s.substr(from, to - from)); });
  return out;
}

bool HasParams(const std::vector<Piece>& pieces) {
  for (const auto& p : pieces)
    if (p.param) return true;
  return false;
}

std::vector<std::vector<Piece>> SplitStatements(const std::vector<Piece>& pieces) {
  // Literals were kept whole inside text pieces; rescan each text piece for ';' outside them.
  std::vector<std::vector<Piece>> out(1);
  for (const auto& p : pieces) {
    if (p.param) {
      out.back().push_back(p);
      continue;
    }
    std::string_view s = p.text;
    std::vector<size_t> cuts;
    // Each text piece is walked with PostgreSQL literal and comment rules; only plain runs are
    // searched for ';'.
    Walk(
        s, Dialect::Postgres,
        [&](size_t from, size_t to) {
          for (size_t k = from; k < to; ++k)
            if (s[k] == ';') cuts.push_back(k);
        },
        [](size_t, size_t) {});
    size_t start = 0;
    for (size_t cut : cuts) {
      // The ';' itself is dropped, and each cut opens a new statement.
      AddText(out.back(), s.substr(start, cut - start));
      out.emplace_back();
      start = cut + 1;
    }
    AddText(out.back(), s.substr(start));
  }
  std::vector<std::vector<Piece>> kept;
  for (auto& st : out) {
    bool blank = true;
    for (const auto& p : st)
      if (p.param || p.text.find_first_not_of(" \t\r\n") != std::string::npos) blank = false;
    if (!blank) kept.push_back(std::move(st));
  }
  return kept;
}

Value FromText(FieldType type, std::string_view t) {
  switch (type) {
    case FieldType::ftShortint:
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftLargeint:
    case FieldType::ftByte:
    case FieldType::ftWord:
    case FieldType::ftLongWord:
    case FieldType::ftAutoInc: {
      int64_t v = 0;
      auto r = std::from_chars(t.data(), t.data() + t.size(), v);
      // The whole text must be an int64; from_chars takes a leading '-' but no '+' or spaces, so "
      // 5" stays text.
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return Value::Int(v);
      uint64_t u = 0;
      r = std::from_chars(t.data(), t.data() + t.size(), u);
      if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return Value::Text(std::string(t));
      return Value::Text(std::string(t));
    }
    case FieldType::ftBoolean:
      // Only these exact spellings are read; "True" stays text.
      if (t == "t" || t == "1" || t == "true" || t == "TRUE") return Value::Bool(true);
      if (t == "f" || t == "0" || t == "false" || t == "FALSE") return Value::Bool(false);
      return Value::Text(std::string(t));
    case FieldType::ftFloat:
    case FieldType::ftSingle:
    case FieldType::ftExtended: {
      const std::string s(t);
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      // strtod must use the whole text, and empty text stays text; strtod also reads "NaN" and
      // "Infinity".
      if (end && *end == '\0' && !s.empty()) return Value::Float(v);
      return Value::Text(s);
    }
    case FieldType::ftCurrency: {
      // Money as the server writes it ("$1,234.50", "-$3.00"): the digits, sign and point only.
      std::string s;
      // "-$3.00" keeps "-3.00" and reads as -3; text left with no digits stays as given.
      for (char c : t)
        if ((c >= '0' && c <= '9') || c == '.' || c == '-') s += c;
      char* end = nullptr;
      const double v = std::strtod(s.c_str(), &end);
      if (!s.empty() && end && *end == '\0') return Value::Float(v);
      return Value::Text(std::string(t));
    }
    case FieldType::ftDate:
    case FieldType::ftTime:
    case FieldType::ftDateTime:
    case FieldType::ftTimeStamp:
      return DateValue(t);
    case FieldType::ftBlob:
    case FieldType::ftBytes:
    case FieldType::ftVarBytes:
    case FieldType::ftGraphic:
    case FieldType::ftTypedBinary:
      // The text becomes the blob's bytes as it is, with no decoding here.
      return Value::Blob(std::string(t));
    default:
      return Value::Text(std::string(t));
  }
}

std::string ParamText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Bool:
      return v.AsBool() ? "1" : "0";
    case Value::Kind::Float: {
      char buf[32];
      // 17 significant digits are enough to read a double back to the same value.
      std::snprintf(buf, sizeof buf, "%.17g", v.AsFloat());
      return buf;
    }
    case Value::Kind::DateTime: {
      // Days since 1899-12-30 back to "yyyy-mm-dd hh:mm:ss.zzz".
      const double days = v.AsFloat();
      // floor keeps the time of day positive for negative days: -0.25 gives day -1 and 64800000
      // ms, 18:00:00.000.
      int64_t day = static_cast<int64_t>(std::floor(days));
      int64_t ms = std::llround((days - static_cast<double>(day)) * 86400000.0);
      // A fraction that rounds up to a full day rolls over to 00:00:00.000 of the next day.
      if (ms >= 86400000) ms -= 86400000, ++day;
      int64_t y;
      unsigned m, d;
      CivilFromDays(day, y, m, d);
      char buf[96];
      std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld",
                    static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                    static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                    static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
      return buf;
    }
    default:
      return v.AsString();
  }
}

void SetDecimal(FieldDef& f, int precision, int scale) {
  // Precision 0, as for numeric without (p,s), gives ftFMTBcd; (10,2) gives ftBCD with size 2, and
  // (18,2) gives ftFMTBcd.
  f.type = precision > 0 && precision <= 14 && scale <= 4 ? FieldType::ftBCD : FieldType::ftFMTBcd;
  f.precision = precision;
  f.scale = scale;
  f.size = scale;
}

}  // namespace dac::sqltext
