/*
 * Writes one result set as JSON text straight into a string. The array and object entry points
 * only add brackets or braces around FillDataSetJson, which writes "meta" and then "data".
 * DataSetToJson walks the rows and passes each value, with its field's type, to
 * AppendJsonFieldValue. That function chooses a form by field type for BCD, FMTBcd and GUID values
 * whose kind fits, and otherwise falls back to AppendByKind, which goes by the value's own kind.
 * In object form, ObjectLayout is built once per result set so that repeated field names give one
 * member each.
 */
#include "service/Vx_DataSetAndJSON.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/JsonText.h"
#include "dac/CivilDays.h"
#include "platform/Base64.h"

namespace {

using dac::FieldType;
using dac::Value;

void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  // 24 bytes hold the longest int64 text, "-9223372036854775808" (20 characters), so to_chars
  // cannot run out of room here.
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void AppendFloat(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += dac::FormatFloat(v);
}

void AppendBase64(std::string& out, const std::string& bytes) {
  out += '"';
  out += Base64Encode(bytes);
  out += '"';
}

// Days since 1899-12-30, the fraction the time of day (taken without sign, as the layer keeps dates).
void AppendDateTime(std::string& out, double days) {
  if (!std::isfinite(days)) {
    out += "null";
    return;
  }
  double dayPart = std::trunc(days);
  int64_t day = static_cast<int64_t>(dayPart);
  // trunc rounds toward zero and the fraction is taken without its sign: -1.25 gives day -1 and ms
  // = 0.25 × 86400000 = 21600000, which is 06:00:00.000.
  int64_t ms = std::llround(std::fabs(days - dayPart) * 86400000.0);
  // Rounding can reach a whole day, for example when the fraction is 0.99999999999. The time then
  // becomes 00:00:00.000 and the day moves on by one.
  if (ms >= 86400000) {
    ms -= 86400000;
    day += 1;
  }
  int64_t y;
  unsigned m, d;
  dac::CivilFromDays(day, y, m, d);
  char buf[64];
  // snprintf returns the length it wrote, and the 64-byte buffer holds the quoted text. %.4lld and
  // %.2lld pad with zeros to at least 4 and 2 digits.
  const int n = std::snprintf(buf, sizeof buf, "\"%.4lld-%.2lld-%.2lldT%.2lld:%.2lld:%.2lld.%.3lldZ\"",
                              static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                              static_cast<long long>(ms / 3600000), static_cast<long long>(ms / 60000 % 60),
                              static_cast<long long>(ms / 1000 % 60), static_cast<long long>(ms % 1000));
  out.append(buf, static_cast<size_t>(n));
}

// A plain decimal text "[-]digits[.digits]" with the trailing zeros of its fraction (and a bare point)
// dropped; empty when the text is no such decimal.
std::string_view TrimDecimal(std::string_view s) {
  // "12.500" gives "12.5", "12.000" gives "12" and "+3" comes back unchanged. ".5", "-", "1e5" and
  // "1,5" give empty, because digits must come before any point and nothing may follow the
  // fraction.
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  const size_t intStart = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == intStart) return {};
  if (i == s.size()) return s;
  if (s[i] != '.') return {};
  const size_t point = i++;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i != s.size()) return {};
  size_t end = s.size();
  while (end > point + 1 && s[end - 1] == '0') --end;
  if (end == point + 1) end = point;
  return s.substr(0, end);
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Braces and hyphens are skipped wherever they stand, and the hex digits are upper-cased. Any
// other character, or a 33rd digit, writes the original text as a plain string instead.
void AppendGuid(std::string& out, const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == '{' || c == '}' || c == '-') continue;
    if (!IsHex(c) || hex.size() == 32) {
      AppendJsonString(out, text);
      return;
    }
    hex += c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  if (hex.size() != 32) {
    AppendJsonString(out, text);
    return;
  }
  out += "\"{";
  out.append(hex, 0, 8).append("-").append(hex, 8, 4).append("-").append(hex, 12, 4).append("-");
  out.append(hex, 16, 4).append("-").append(hex, 20, 12);
  out += "}\"";
}

// A value written by its kind alone.
void AppendByKind(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      out += "null";
      return;
    case Value::Kind::Int:
      AppendInt(out, v.AsInt64());
      return;
    case Value::Kind::Float:
      AppendFloat(out, v.AsFloat());
      return;
    case Value::Kind::Text:
      AppendJsonString(out, v.Bytes());
      return;
    case Value::Kind::Blob:
      AppendBase64(out, v.Bytes());
      return;
    case Value::Kind::Bool:
      out += v.AsBool() ? "true" : "false";
      return;
    case Value::Kind::DateTime:
      AppendDateTime(out, v.AsFloat());
      return;
  }
}

struct RowLayout {
  // In object form: for each field, the index whose value the member takes, or -1 when an earlier field
  // of the same name holds the member.
  std::vector<int> memberValue;
};

// Scans are quadratic in the field count. Fields a, b, a give [2, 1, -1]: the member "a" sits in
// the first field's place but takes the last duplicate's value, and the third field writes no
// member.
RowLayout ObjectLayout(const dac::ResultSet& ds) {
  RowLayout layout;
  const size_t n = ds.fields.size();
  layout.memberValue.assign(n, -1);
  for (size_t i = 0; i < n; ++i) {
    bool earlier = false;
    for (size_t k = 0; k < i && !earlier; ++k) earlier = ds.fields[k].name == ds.fields[i].name;
    if (earlier) continue;
    int last = static_cast<int>(i);
    for (size_t k = i + 1; k < n; ++k)
      if (ds.fields[k].name == ds.fields[i].name) last = static_cast<int>(k);
    layout.memberValue[i] = last;
  }
  return layout;
}

}  // namespace

void AppendJsonFieldValue(std::string& out, FieldType type, const Value& v) {
  // NULL is null whatever the field type, so the type branches below only ever see values.
  if (v.IsNull()) {
    out += "null";
    return;
  }
  switch (type) {
    case FieldType::ftBCD:
      if (v.kind() == Value::Kind::Text) {
        std::string_view d = TrimDecimal(v.Bytes());
        // The result is always a string: the trimmed digits, or the raw text when it is not a
        // plain decimal ("12.50" becomes "12.5").
        AppendJsonString(out, d.empty() ? std::string_view(v.Bytes()) : d);
        return;
      }
      if (v.kind() == Value::Kind::Int || v.kind() == Value::Kind::Float) {
        std::string digits;
        if (v.kind() == Value::Kind::Int)
          AppendInt(digits, v.AsInt64());
        else
          AppendFloat(digits, v.AsFloat());
        // A non-finite float stays a bare null rather than the string "null".
        if (digits == "null")
          out += digits;
        else
          AppendJsonString(out, digits);
        return;
      }
      break;
    case FieldType::ftFMTBcd:
      if (v.kind() == Value::Kind::Text) {
        std::string_view d = TrimDecimal(v.Bytes());
        if (!d.empty()) {
          // A JSON number may not begin with '+', so the sign is dropped and "+7.50" is written as
          // 7.5.
          if (d[0] == '+') d.remove_prefix(1);
          out.append(d);
        } else if (v.Bytes() == "NaN" || v.Bytes() == "Infinity" || v.Bytes() == "-Infinity") {
          out += "null";
        } else {
          AppendJsonString(out, v.Bytes());
        }
        return;
      }
      break;
    case FieldType::ftGuid:
      if (v.kind() == Value::Kind::Text) {
        AppendGuid(out, v.Bytes());
        return;
      }
      break;
    // Every other type, and any kind that does not fit the branches above (an Int in an FMTBcd
    // column, for example), is written by its kind.
    default:
      break;
  }
  AppendByKind(out, v);
}

std::string& DataSetMetaToJson(const dac::ResultSet& ds, std::string& out) {
  out += '[';
  for (size_t i = 0; i < ds.fields.size(); ++i) {
    const dac::FieldDef& f = ds.fields[i];
    if (i) out += ',';
    out += '[';
    AppendJsonString(out, f.name);
    out += ",\"";
    out += dac::FieldTypeName(f.type);
    out += "\",";
    AppendInt(out, f.size);
    // Only ftBCD fields carry the fourth element, precision.
    if (f.type == FieldType::ftBCD) {
      out += ',';
      AppendInt(out, f.precision);
    }
    out += ']';
  }
  out += ']';
  return out;
}

std::string& DataSetToJson(const dac::ResultSet& ds, std::string& out, bool rowsAsObjects) {
  const size_t n = ds.fields.size();
  // Each member name is escaped once per result set, not once per row.
  std::vector<std::string> names;  // "name": of the object form, escaped once
  RowLayout layout;
  if (rowsAsObjects) {
    layout = ObjectLayout(ds);
    names.resize(n);
    for (size_t i = 0; i < n; ++i) {
      AppendJsonString(names[i], ds.fields[i].name);
      names[i] += ':';
    }
  }
  out += '[';
  bool firstRow = true;
  for (const auto& row : ds.rows) {
    if (!firstRow) out += ',';
    firstRow = false;
    out += rowsAsObjects ? '{' : '[';
    bool firstValue = true;
    for (size_t i = 0; i < n; ++i) {
      size_t from = i;
      if (rowsAsObjects) {
        // A repeated field name was already written by its first field, so this field adds nothing
        // to the object.
        if (layout.memberValue[i] < 0) continue;
        from = static_cast<size_t>(layout.memberValue[i]);
      }
      // The comma goes by firstValue, not by i, because skipped duplicates would otherwise leave a
      // leading comma.
      if (!firstValue) out += ',';
      firstValue = false;
      // The name comes from field i, but the value and its type come from field from, the last
      // field of that name.
      if (rowsAsObjects) out += names[i];
      // A row shorter than the field list gets null for each value it lacks.
      if (from < row.size())
        AppendJsonFieldValue(out, ds.fields[from].type, row[from]);
      else
        out += "null";
    }
    out += rowsAsObjects ? '}' : ']';
  }
  out += ']';
  return out;
}

void FillDataSetJson(const dac::ResultSet& ds, std::string& out, bool withMeta, bool rowsAsObjects) {
  if (withMeta) {
    out += "\"meta\":";
    DataSetMetaToJson(ds, out);
    out += ',';
  }
  out += "\"data\":";
  DataSetToJson(ds, out, rowsAsObjects);
}

void DataSetToJsonObject(const dac::ResultSet& ds, std::string& out, bool withMeta, bool rowsAsObjects) {
  out += '{';
  FillDataSetJson(ds, out, withMeta, rowsAsObjects);
  out += '}';
}

std::string DataSetToJsonText(const dac::ResultSet& ds, bool withMeta, bool rowsAsObjects) {
  std::string out;
  DataSetToJsonObject(ds, out, withMeta, rowsAsObjects);
  return out;
}

void AppendDataSetJsonArrayText(std::string& out, const dac::ResultSet& ds, bool withMeta,
                                bool rowsAsObjects) {
  // The size is only an estimate (64 bytes, plus about 12 per value and 4 per row); the string
  // still grows when the text is longer.
  out.reserve(out.size() + 64 + ds.rows.size() * (ds.fields.size() * 12 + 4));
  out += '[';
  DataSetToJsonObject(ds, out, withMeta, rowsAsObjects);
  out += ']';
}

std::string DataSetToJsonArrayText(const dac::ResultSet& ds, bool withMeta, bool rowsAsObjects) {
  std::string out;
  AppendDataSetJsonArrayText(out, ds, withMeta, rowsAsObjects);
  return out;
}
