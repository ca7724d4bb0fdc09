#include "dac/ProcedureName.h"

#include "dac/Dac.h"
#include "dac/DacDetail.h"

namespace dac {

namespace {

bool PlainAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#';
}

// Length of the valid UTF-8 sequence of a non-ASCII letter at s[i], 0 when there is none.
size_t Utf8Sequence(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  if (c >= 0xF5) len = 0;
  if (len == 0 || i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  const unsigned char d = static_cast<unsigned char>(s[i + 1]);
  if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
      (c == 0xF4 && d >= 0x90))
    return 0;
  return len;
}

}  // namespace

std::vector<ProcedureNamePart> SplitProcedureName(const std::string& name) {
  const auto refuse = [&]() -> std::vector<ProcedureNamePart> {
    throw DacError("'" + name + "' is not a valid procedure name");
  };
  std::vector<ProcedureNamePart> parts;
  size_t i = 0;
  for (;;) {
    if (i >= name.size()) return refuse();
    ProcedureNamePart part;
    const char first = name[i];
    const char close = first == '"' ? '"' : first == '[' ? ']' : first == '`' ? '`' : 0;
    if (close) {
      const size_t end = name.find(close, i + 1);
      if (end == std::string::npos || end == i + 1) return refuse();
      part.name = name.substr(i + 1, end - i - 1);
      part.quoted = true;
      for (char c : part.name)
        if (c == '\0') return refuse();
      i = end + 1;
    } else {
      const size_t start = i;
      while (i < name.size()) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (PlainAscii(c)) {
          ++i;
          continue;
        }
        const size_t len = c >= 0x80 ? Utf8Sequence(name, i) : 0;
        if (len == 0) break;
        i += len;
      }
      if (i == start) return refuse();
      part.name = name.substr(start, i - start);
    }
    parts.push_back(std::move(part));
    if (parts.size() > 3) return refuse();
    if (i == name.size()) return parts;
    if (name[i] != '.') return refuse();
    ++i;
  }
}

std::vector<Param> BindProcedureParams(std::vector<Param> catalogue, const Params& given) {
  for (const Param& g : given.Items()) {
    Param* match = nullptr;
    for (Param& p : catalogue)
      if (detail::EqualsNoCase(p.name, g.name)) {
        match = &p;
        break;
      }
    if (!match) throw DacError("Parameter '" + g.name + "' not found");
    match->value = g.value;
  }
  return catalogue;
}

void StoreProcedureParams(Params& params, const std::vector<Param>& list) {
  params.Clear();
  for (const Param& p : list) params.Items().push_back(p);
}

std::string QuotedProcedureName(const std::vector<ProcedureNamePart>& parts, char open, char close) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += '.';
    if (!p.quoted) {
      out += p.name;
      continue;
    }
    out += open;
    for (char c : p.name) {
      out += c;
      if (c == close) out += close;
    }
    out += close;
  }
  return out;
}

}  // namespace dac
