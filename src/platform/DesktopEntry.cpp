/*
 * Builds and reads the parts of desktop entry files: the user's home and config folders, the
 * string escapes of values, and the Exec= form of one program path. DesktopExecForProgram quotes
 * first and string-escapes second. DesktopEntryValue undoes the string escapes and
 * DesktopExecProgram undoes the quoting, so a path written by the first comes back from the other
 * two.
 */
#include "platform/DesktopEntry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  std::string h = (home && *home) ? home : "";
  // An empty $HOME counts as unset. Trailing slashes are stripped, but a lone "/" is kept.
  if (h.empty())
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) h = pw->pw_dir;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  return h;
}

std::string UserConfigFolder() {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string c = (cfg && *cfg == '/') ? cfg : HomeFolder() + "/.config";
  while (c.size() > 1 && c.back() == '/') c.pop_back();
  return c;
}

std::string DesktopEscapeString(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case ' ':
        // Only a blank at the very start needs \s, because DesktopEntryValue skips leading blanks
        // of a value.
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string DesktopUnescapeString(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash as the last character has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char n = value[++i];
    switch (n) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps both characters, so a quoted Exec argument's \" survives
        // unescaping.
        out += '\\', out += n;
    }
  }
  return out;
}

namespace {
// Characters that make an Exec argument need double quotes.
constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";
}  // namespace

std::string DesktopExecForProgram(const std::string& programPath) {
  std::string arg;
  // A literal '%' is doubled so it is not taken for a field code; DesktopExecProgram turns %% back
  // into %.
  for (char c : programPath) arg += (c == '%') ? std::string("%%") : std::string(1, c);
  // Quotes are added only when a reserved character appears; inside them '"', '`', '$' and '\'
  // each get a backslash.
  if (arg.find_first_of(kReserved) != std::string::npos) {
    std::string q = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
      q += c;
    }
    arg = q + "\"";
  }
  // The quoting rules apply to the unescaped value; the string escapes come on top.
  std::string out;
  // For the path a\b the quoted argument holds a\\b and the file holds a\\\\b; unescaping gives
  // a\\b, and unquoting gives a\b.
  for (char c : arg) out += (c == '\\') ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string DesktopExecProgram(const std::string& execValue) {
  const std::string& v = execValue;
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  std::string arg;
  // In the quoted form a backslash takes the next character literally, and the argument ends at
  // the closing quote. A bare argument ends at the first blank or tab.
  if (i < v.size() && v[i] == '"') {
    for (++i; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      arg += v[i];
    }
  } else {
    for (; i < v.size() && v[i] != ' ' && v[i] != '\t'; ++i) arg += v[i];
  }
  std::string out;
  for (size_t k = 0; k < arg.size(); ++k) {
    out += arg[k];
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return out;
}

std::string DesktopIconLine(const std::string& iconPath) {
  return iconPath.empty() ? std::string() : "\nIcon=" + DesktopEscapeString(iconPath);
}

std::string DesktopEntryValue(const std::string& fileText, const std::string& key) {
  std::istringstream in(fileText);
  std::string line;
  bool inEntry = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Every group header switches matching on or off, so a key of the same name in another group
    // is never returned.
    if (!line.empty() && line[0] == '[') {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    while (!k.empty() && k.back() == ' ') k.pop_back();
    // Matching is exact and case-sensitive and the first match wins; Name[fr] does not match Name.
    if (k != key) continue;
    size_t b = eq + 1;
    while (b < line.size() && line[b] == ' ') ++b;
    return DesktopUnescapeString(line.substr(b));
  }
  return "";
}
