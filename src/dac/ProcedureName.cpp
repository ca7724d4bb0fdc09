/*
 * Checks a client's procedure name and rebuilds it for a call text, and fills the procedure's
 * catalogue parameter list from the values a caller gave. SplitProcedureName yields one to three
 * parts, each plain or quoted. QuotedProcedureName joins those parts again with the target
 * server's quote characters. BindProcedureParams copies the given values onto the catalogue list
 * by name, and StoreProcedureParams writes the bound list back into the caller's Params.
 */
#include "dac/ProcedureName.h"

#include "dac/Dac.h"
#include "dac/DacDetail.h"
#include "dac/Utf8.h"

namespace dac {

namespace {

bool PlainAscii(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         c == '#';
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
    // A part opens a quote only by its first character, so a quote character in the middle of a
    // part fails the plain scan and is refused.
    const char close = first == '"' ? '"' : first == '[' ? ']' : first == '`' ? '`' : 0;
    if (close) {
      // The part ends at the first closing quote, so it never holds its own closing character: in
      // "a""b" the part is "a", then '"' is not '.' and the name is refused.
      const size_t end = name.find(close, i + 1);
      // An empty quoted part ("") and an unclosed quote are both refused.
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
        // A byte from 0x80 up is taken as a whole UTF-8 sequence when Utf8SequenceLength accepts
        // it; any other byte ends the plain part.
        const size_t len = c >= 0x80 ? Utf8SequenceLength(name, i) : 0;
        if (len == 0) break;
        i += len;
      }
      if (i == start) return refuse();
      part.name = name.substr(start, i - start);
    }
    parts.push_back(std::move(part));
    if (parts.size() > 3) return refuse();
    if (i == name.size()) return parts;
    // A trailing dot, as in "a.", moves i to the end, and the next round refuses the name at its
    // first check.
    if (name[i] != '.') return refuse();
    ++i;
  }
}

std::vector<Param> BindProcedureParams(std::vector<Param> catalogue, const Params& given) {
  for (const Param& g : given.Items()) {
    Param* match = nullptr;
    // The first catalogue entry whose name matches is taken; if a name is given twice, the later
    // value wins.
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
      // A closing quote inside the part is doubled so the server reads it as one character.
      if (c == close) out += close;
    }
    out += close;
  }
  return out;
}

}  // namespace dac
