// Values and their conversions, the date texts, field type names, result sets and parameters.
#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>

#include "dac/CivilDays.h"
#include "dac/Dac.h"
#include "dac/DacDetail.h"

namespace dac {

using detail::TrimView;

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// The leading number of a text (after blanks): [sign] digits [. digits] [e [sign] digits], or
// [sign] . digits ...; empty when the text does not start with one. `integral` tells whether it has
// neither a point nor an exponent.
std::string_view LeadingNumber(std::string_view s, bool& integral) {
  size_t i = 0, n = s.size();
  while (i < n && static_cast<unsigned char>(s[i]) <= 0x20) ++i;
  size_t start = i;
  if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && IsDigit(s[i])) ++i, ++digits;
  integral = true;
  if (i < n && s[i] == '.') {
    size_t j = i + 1, frac = 0;
    while (j < n && IsDigit(s[j])) ++j, ++frac;
    if (digits + frac > 0) {
      i = j;
      digits += frac;
      integral = false;
    }
  }
  if (digits == 0) return {};
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < n && (s[j] == '+' || s[j] == '-')) ++j;
    size_t expDigits = 0;
    while (j < n && IsDigit(s[j])) ++j, ++expDigits;
    if (expDigits > 0) {
      i = j;
      integral = false;
    }
  }
  return s.substr(start, i - start);
}

double ParseDouble(std::string_view number) {
  if (number.empty()) return 0;
  bool neg = false;
  if (number[0] == '+' || number[0] == '-') {
    neg = number[0] == '-';
    number.remove_prefix(1);
  }
  double v = 0;
  auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small: from_chars leaves v untouched, so decide by the exponent's sign.
    bool tiny = false;
    for (size_t i = 0; i + 1 < number.size(); ++i)
      if ((number[i] == 'e' || number[i] == 'E') && number[i + 1] == '-') tiny = true;
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    v = 0;
  }
  (void)ptr;
  return neg ? -v : v;
}

double TextToFloat(std::string_view s) {
  bool integral = false;
  return ParseDouble(LeadingNumber(s, integral));
}

// A double to a whole number, rounding half away from zero, NaN to 0, saturating at the range.
int64_t FloatToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(std::llround(v));
}

int64_t TextToInt64(std::string_view s) {
  bool integral = false;
  std::string_view number = LeadingNumber(s, integral);
  if (number.empty()) return 0;
  if (integral) {
    std::string_view digits = number;
    if (digits[0] == '+') digits.remove_prefix(1);
    int64_t v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    (void)ptr;
    if (ec == std::errc()) return v;
  }
  return FloatToInt64(ParseDouble(number));
}

// --- Dates: days since 1899-12-30, the fraction the time of day (negative days count the time forward
// from the day, as TDateTime does: -1.25 is 1899-12-29 06:00).

constexpr int64_t kMsPerDay = 86400000;

bool IsLeap(int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

std::string DateTimeToText(double v) {
  if (!std::isfinite(v)) return FormatFloat(v);
  double dayPart = std::trunc(v);
  int64_t day = static_cast<int64_t>(dayPart);
  int64_t ms = std::llround(std::fabs(v - dayPart) * kMsPerDay);
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += 1;  // the next calendar day, for negative days as well
  }
  int64_t y;
  unsigned mo, d;
  CivilFromDays(day, y, mo, d);
  char date[32], time[32];
  std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(y), mo, d);
  int h = static_cast<int>(ms / 3600000), mi = static_cast<int>(ms / 60000 % 60);
  int s = static_cast<int>(ms / 1000 % 60), z = static_cast<int>(ms % 1000);
  if (z)
    std::snprintf(time, sizeof time, "%02d:%02d:%02d.%03d", h, mi, s, z);
  else
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", h, mi, s);
  if (ms == 0) return date;
  if (day == 0) return time;
  return std::string(date) + " " + time;
}

// Reads exactly `count` (min..max) digits at s[i].
bool ReadDigits(std::string_view s, size_t& i, size_t minCount, size_t maxCount, int& out) {
  size_t start = i;
  out = 0;
  while (i < s.size() && IsDigit(s[i]) && i - start < maxCount) out = out * 10 + (s[i++] - '0');
  return i - start >= minCount;
}

bool ReadTime(std::string_view s, size_t& i, int64_t& ms) {
  int h, mi, sec = 0, frac = 0;
  if (!ReadDigits(s, i, 1, 2, h) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadDigits(s, i, 2, 2, mi)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadDigits(s, i, 2, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      int digit = 0;
      while (i < s.size() && IsDigit(s[i])) {  // milliseconds; further digits are dropped
        if (i - start < 3) frac = frac * 10 + (s[i] - '0');
        ++i;
        ++digit;
      }
      if (digit == 0) return false;
      for (int k = digit; k < 3; ++k) frac *= 10;
    }
  }
  if (h > 23 || mi > 59 || sec > 59) return false;
  ms = ((h * 60 + mi) * 60 + sec) * 1000LL + frac;
  return true;
}

}  // namespace

namespace detail {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return boost::beast::iequals(a, b);
}

bool ParseDateTimeText(std::string_view text, double& days) {
  std::string_view s = TrimView(text);
  size_t i = 0;
  int64_t day = 0, ms = 0;
  bool hasDate = false;
  if (s.size() >= 8 && IsDigit(s[0]) && IsDigit(s[1]) && IsDigit(s[2]) && IsDigit(s[3]) && s[4] == '-') {
    int y, m, d;
    if (!ReadDigits(s, i, 4, 4, y) || s[i] != '-') return false;
    ++i;
    if (!ReadDigits(s, i, 1, 2, m) || i >= s.size() || s[i] != '-') return false;
    ++i;
    if (!ReadDigits(s, i, 1, 2, d)) return false;
    if (m < 1 || m > 12 || d < 1 || static_cast<unsigned>(d) > DaysInMonth(y, m)) return false;
    day = DaysFromCivil(y, m, d);
    hasDate = true;
    if (i < s.size()) {
      if (s[i] != ' ' && s[i] != 'T') return false;
      ++i;
      if (i == s.size()) return false;
    }
  }
  if (i < s.size() || !hasDate) {
    if (!ReadTime(s, i, ms)) return false;
  }
  if (i != s.size()) return false;
  double frac = static_cast<double>(ms) / kMsPerDay;
  days = day < 0 ? static_cast<double>(day) - frac : static_cast<double>(day) + frac;
  return true;
}

}  // namespace detail

// --- Field types

const char* FieldTypeName(FieldType t) {
  static const char* const kNames[] = {
      "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
      "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
      "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
      "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
      "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
      "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
      "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
      "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
      "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
      "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
      "ftObject",       "ftSingle"};
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == static_cast<size_t>(FieldType::ftSingle) + 1);
  size_t i = static_cast<size_t>(t);
  return i < sizeof(kNames) / sizeof(kNames[0]) ? kNames[i] : "ftUnknown";
}

// --- FormatFloat

namespace {

// Prices and counts are mostly a whole number of cents or less: v written with the fewest decimals (at most
// four) that read back as v exactly, when there are such. That is then its 15-digit rounding: a double lies
// closer to the text that reads back as it than half a unit of its 15th digit.
bool FewDecimals(double v, std::string& out) {
  constexpr double kPowers[] = {1, 10, 100, 1000, 10000};
  constexpr double kLimit = 1e15;  // 15 digits at most, and no exponent
  for (int k = 0; k < 5; ++k) {
    const double scaled = std::nearbyint(v * kPowers[k]);
    if (!(std::fabs(scaled) < kLimit) || scaled / kPowers[k] != v) continue;
    char digits[24];
    const auto whole = static_cast<int64_t>(std::fabs(scaled));
    const char* end = std::to_chars(digits, digits + sizeof digits, whole).ptr;
    const size_t n = static_cast<size_t>(end - digits);
    const size_t intLen = n > static_cast<size_t>(k) ? n - k : 0;
    if (v < 0) out += '-';
    if (intLen == 0)
      out += '0';
    else
      out.append(digits, intLen);
    if (k > 0) {
      out += '.';
      out.append(static_cast<size_t>(k) - (n - intLen), '0');
      out.append(digits + intLen, n - intLen);
    }
    return true;
  }
  return false;
}

}  // namespace

std::string FormatFloat(double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v > 0 ? "INF" : "-INF";
  if (v == 0) return "0";
  if (std::string fixed; FewDecimals(v, fixed)) return fixed;
  // 15 significant digits in scientific form, locale-independent: "d.dddddddddddddde+XX". Built in place:
  // a download formats one such number per row.
  char sci[64];
  const char* const sciEnd = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific, 14).ptr;
  const char* p = sci;
  const bool neg = *p == '-';
  if (neg) ++p;
  const char* const e = std::find(p, sciEnd, 'e');
  char digits[24];
  size_t n = 0;
  for (; p < e; ++p)
    if (*p != '.') digits[n++] = *p;
  int exp = 0;
  const char* x = e + 1;
  if (x < sciEnd && *x == '+') ++x;
  std::from_chars(x, sciEnd, exp);
  while (n > 1 && digits[n - 1] == '0') --n;

  char out[64];
  char* o = out;
  if (neg) *o++ = '-';
  auto put = [&o](const char* from, size_t count) {
    std::memcpy(o, from, count);
    o += count;
  };
  if (exp < -5 || exp >= 15) {
    *o++ = digits[0];
    if (n > 1) {
      *o++ = '.';
      put(digits + 1, n - 1);
    }
    *o++ = 'E';
    o = std::to_chars(o, out + sizeof out, exp).ptr;
  } else if (exp >= 0) {
    const size_t intLen = static_cast<size_t>(exp) + 1;
    if (n <= intLen) {
      put(digits, n);
      o = std::fill_n(o, intLen - n, '0');
    } else {
      put(digits, intLen);
      *o++ = '.';
      put(digits + intLen, n - intLen);
    }
  } else {
    *o++ = '0';
    *o++ = '.';
    o = std::fill_n(o, -exp - 1, '0');
    put(digits, n);
  }
  return std::string(out, static_cast<size_t>(o - out));
}

// --- Value

Value Value::Int(int64_t v) {
  Value r;
  r.kind_ = Kind::Int;
  r.int_ = v;
  return r;
}

Value Value::Float(double v) {
  Value r;
  r.kind_ = Kind::Float;
  r.float_ = v;
  return r;
}

Value Value::Text(std::string v) {
  Value r;
  r.kind_ = Kind::Text;
  r.text_ = std::move(v);
  return r;
}

Value Value::Blob(std::string bytes) {
  Value r;
  r.kind_ = Kind::Blob;
  r.text_ = std::move(bytes);
  return r;
}

Value Value::Bool(bool v) {
  Value r;
  r.kind_ = Kind::Bool;
  r.int_ = v ? 1 : 0;
  return r;
}

Value Value::DateTime(double days) {
  Value r;
  r.kind_ = Kind::DateTime;
  r.float_ = days;
  return r;
}

// Text of each kind: Int in decimal, Float by FormatFloat, Bool "True"/"False" (as a boolean field reads),
// DateTime "yyyy-mm-dd hh:mm:ss[.zzz]" ("yyyy-mm-dd" at midnight, "hh:mm:ss" on day 0), Text and Blob
// their bytes, Null "".
std::string Value::AsString() const {
  switch (kind_) {
    case Kind::Null:
      return "";
    case Kind::Int:
      return std::to_string(int_);
    case Kind::Float:
      return FormatFloat(float_);
    case Kind::Text:
    case Kind::Blob:
      return text_;
    case Kind::Bool:
      return int_ ? "True" : "False";
    case Kind::DateTime:
      return DateTimeToText(float_);
  }
  return "";
}

// Float and DateTime round half away from zero; Text reads its leading number (an integer exactly).
int64_t Value::AsInt64() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Int:
    case Kind::Bool:
      return int_;
    case Kind::Float:
    case Kind::DateTime:
      return FloatToInt64(float_);
    case Kind::Text:
      return TextToInt64(text_);
    case Kind::Blob:
      return 0;
  }
  return 0;
}

double Value::AsFloat() const {
  switch (kind_) {
    case Kind::Null:
      return 0;
    case Kind::Int:
    case Kind::Bool:
      return static_cast<double>(int_);
    case Kind::Float:
    case Kind::DateTime:
      return float_;
    case Kind::Text:
      return TextToFloat(text_);
    case Kind::Blob:
      return 0;
  }
  return 0;
}

// Numbers are true unless zero; a text "true"/"false" in any case, otherwise its leading number.
bool Value::AsBool() const {
  switch (kind_) {
    case Kind::Null:
      return false;
    case Kind::Int:
    case Kind::Bool:
      return int_ != 0;
    case Kind::Float:
    case Kind::DateTime:
      return float_ != 0;
    case Kind::Text: {
      std::string_view t = TrimView(text_);
      if (detail::EqualsNoCase(t, "true")) return true;
      if (detail::EqualsNoCase(t, "false")) return false;
      return TextToFloat(t) != 0;
    }
    case Kind::Blob:
      return false;
  }
  return false;
}

int64_t Value::AsIntegerStrict() const {
  switch (kind_) {
    case Kind::Int:
    case Kind::Bool:
      return int_;
    case Kind::Float:
    case Kind::DateTime:
      if (std::isfinite(float_) && float_ == std::trunc(float_) && float_ >= -9223372036854775808.0 &&
          float_ < 9223372036854775808.0)
        return static_cast<int64_t>(float_);
      break;
    case Kind::Text: {
      std::string_view t = TrimView(text_);
      if (!t.empty() && t[0] == '+') t.remove_prefix(1);
      int64_t v = 0;
      auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (!t.empty() && ec == std::errc() && ptr == t.data() + t.size()) return v;
      break;
    }
    case Kind::Null:
    case Kind::Blob:
      break;
  }
  throw DacError("'" + AsString() + "' is not a valid integer value");
}

// --- ResultSet, Params

int ResultSet::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < fields.size(); ++i)
    if (detail::EqualsNoCase(fields[i].name, name)) return static_cast<int>(i);
  return -1;
}

namespace {
std::string_view ParamKey(std::string_view name) {
  if (!name.empty() && name[0] == ':') name.remove_prefix(1);
  return name;
}
}  // namespace

Param& Params::operator[](const std::string& name) {
  if (Param* p = Find(name)) return *p;
  Param p;
  p.name = std::string(ParamKey(name));
  items_.push_back(std::move(p));
  return items_.back();
}

const Param* Params::Find(const std::string& name) const {
  std::string_view key = ParamKey(name);
  for (const Param& p : items_)
    if (detail::EqualsNoCase(p.name, key)) return &p;
  return nullptr;
}

Param* Params::Find(const std::string& name) {
  return const_cast<Param*>(static_cast<const Params*>(this)->Find(name));
}

}  // namespace dac
