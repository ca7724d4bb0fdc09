#include "platform/IniFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <boost/beast/core/string.hpp>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "dac/Utf8.h"
#include "platform/AtomicFile.h"
#include "platform/TextCodec.h"

namespace {

// One lock for every ini file of the process: writes are read-modify-write of the whole file.
std::mutex g_iniMutex;

// A file keeps the encoding it was found in; a new one is ANSI. A file without a byte-order mark whose
// non-ASCII bytes are valid UTF-8 is read as UTF-8 (GBK text almost never is).
enum class Encoding { Ansi, Utf8, Utf8Bom, Utf16LeBom };

struct IniText {
  Encoding encoding = Encoding::Ansi;
  std::string bom;                 // as found
  std::vector<std::string> lines;  // UTF-8, without line ends: what the lookups see
  std::vector<std::string> raw;    // the same lines as found, with their line ends: what is written back
  bool readable = true;            // false: the file is there but could not be read
};

// Valid UTF-8 with at least one character beyond ASCII.
bool NonAsciiUtf8(const std::string& s) {
  bool beyond = false;
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t len = dac::Utf8SequenceLength(s, i);
    if (len == 0) return false;
    beyond = true;
    i += len;
  }
  return beyond;
}

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

std::string Decode(const IniText& t, const std::string& bytes) {
  switch (t.encoding) {
    case Encoding::Ansi:
      return AnsiToUtf8(bytes);
    case Encoding::Utf16LeBom:
      return ConvertText(bytes, "UTF-16LE", "UTF-8");
    default:
      return bytes;
  }
}

std::string Encode(const IniText& t, const std::string& utf8) {
  switch (t.encoding) {
    case Encoding::Ansi:
      return Utf8ToAnsi(utf8);
    case Encoding::Utf16LeBom:
      return ConvertText(utf8, "UTF-8", "UTF-16LE");
    default:
      return utf8;
  }
}

IniText Load(const std::string& path) {
  IniText t;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return t;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    t.readable = false;
    return t;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  std::string newline = "\n";
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    t.encoding = Encoding::Utf8Bom;
    t.bom = bytes.substr(0, 3);
    bytes.erase(0, 3);
  } else if (bytes.rfind("\xFF\xFE", 0) == 0) {
    t.encoding = Encoding::Utf16LeBom;
    t.bom = bytes.substr(0, 2);
    bytes.erase(0, 2);
    newline = std::string("\n\0", 2);
  } else if (NonAsciiUtf8(bytes)) {
    t.encoding = Encoding::Utf8;
  }
  // Lines are split on the raw bytes (two-byte units for UTF-16), so each is written back untouched.
  const size_t unit = newline.size();
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = pos;
    while (nl < bytes.size() && bytes.compare(nl, unit, newline) != 0) nl += unit;
    size_t end = nl < bytes.size() ? nl + unit : bytes.size();
    std::string rawLine = bytes.substr(pos, end - pos);
    std::string text = Decode(t, bytes.substr(pos, nl - pos));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    t.lines.push_back(text);
    t.raw.push_back(rawLine);
    pos = end;
  }
  return t;
}

void SetLine(IniText& t, size_t at, const std::string& utf8, bool insert) {
  std::string rawLine = Encode(t, utf8 + "\r\n");
  if (insert) {
    // The line before gets a line end if it was the file's last one without.
    if (at > 0 && at == t.raw.size()) {
      std::string end = Encode(t, "\n");
      std::string& last = t.raw[at - 1];
      if (last.size() < end.size() || last.compare(last.size() - end.size(), end.size(), end) != 0)
        last += Encode(t, "\r\n");
    }
    t.lines.insert(t.lines.begin() + at, utf8);
    t.raw.insert(t.raw.begin() + at, rawLine);
  } else {
    t.lines[at] = utf8;
    t.raw[at] = rawLine;
  }
}

bool Save(const std::string& path, const IniText& t) {
  std::string bytes = t.bom;
  for (const auto& l : t.raw) bytes += l;
  // A link is written through to its target; the file keeps its mode.
  std::string target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    target = resolved.string();
  }
  int mode = kNewFileMode;
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) mode = static_cast<int>(st.st_mode & 07777);
  std::string error;
  if (WriteFileReplacing(target, bytes, mode, error)) return true;
  // A folder that takes no new file still lets a writable file be rewritten in place.
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << bytes;
  return static_cast<bool>(out.flush());
}

// A name or value that would make a line of its own, or a key that would read as a section header.
bool Writable(const std::string& section, const std::string& key, const std::string& value) {
  auto breaks = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
  if (breaks(section) || breaks(key) || breaks(value)) return false;
  if (section.find(']') != std::string::npos) return false;
  std::string k = Trim(key);
  return !k.empty() && k[0] != '[' && k.find('=') == std::string::npos;
}

// The section name of a "[name]" line, or false.
bool SectionOf(const std::string& line, std::string& name) {
  std::string t = Trim(line);
  if (t.size() < 2 || t[0] != '[') return false;
  size_t close = t.find(']');
  if (close == std::string::npos) return false;
  name = Trim(t.substr(1, close - 1));
  return true;
}

bool KeyOf(const std::string& line, std::string& key, std::string& value) {
  size_t eq = line.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(line.substr(0, eq));
  value = Trim(line.substr(eq + 1));
  return true;
}

// Line range [begin, end) of the first section with that name; begin is the header line. false if absent.
bool FindSection(const IniText& t, const std::string& section, size_t& begin, size_t& end) {
  std::string name;
  for (size_t i = 0; i < t.lines.size(); ++i) {
    if (SectionOf(t.lines[i], name) && boost::beast::iequals(name, section)) {
      begin = i;
      end = i + 1;
      while (end < t.lines.size() && !SectionOf(t.lines[end], name)) ++end;
      return true;
    }
  }
  return false;
}

bool FindKey(const IniText& t, const std::string& section, const std::string& key, size_t& line,
             std::string& value) {
  size_t b, e;
  if (!FindSection(t, section, b, e)) return false;
  std::string k;
  for (size_t i = b + 1; i < e; ++i) {
    if (KeyOf(t.lines[i], k, value) && boost::beast::iequals(k, key)) {
      line = i;
      return true;
    }
  }
  return false;
}

std::optional<std::string> Lookup(const std::string& path, const std::string& section,
                                  const std::string& key) {
  std::lock_guard lock(g_iniMutex);
  IniText t = Load(path);
  size_t line;
  std::string value;
  if (!FindKey(t, section, key, line, value)) return std::nullopt;
  return value;
}

}  // namespace

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& def) const {
  return Lookup(path_, section, key).value_or(def);
}

int IniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
  std::optional<std::string> v = Lookup(path_, section, key);
  if (!v) return def;
  const std::string& s = *v;
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  if (i == s.size()) return 0;
  long long n = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return 0;
    n = n * 10 + (s[i] - '0');
    if (n > 2147483648LL) return 0;  // no 32-bit integer
  }
  if (s[0] == '-') n = -n;
  if (n > 2147483647LL) return 0;
  return static_cast<int>(n);
}

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
  return Lookup(path_, section, key).has_value();
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(
    const std::string& section) const {
  std::lock_guard lock(g_iniMutex);
  IniText t = Load(path_);
  std::vector<std::pair<std::string, std::string>> out;
  size_t b, e;
  if (!FindSection(t, section, b, e)) return out;
  std::string k, v;
  for (size_t i = b + 1; i < e; ++i) {
    std::string trimmed = Trim(t.lines[i]);
    if (trimmed.empty() || trimmed[0] == ';') continue;
    if (KeyOf(t.lines[i], k, v) && !k.empty()) out.emplace_back(k, v);
  }
  return out;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> keys;
  for (auto& kv : ReadSectionValues(section)) keys.push_back(kv.first);
  return keys;
}

std::vector<std::string> IniFile::ReadSections() const {
  std::lock_guard lock(g_iniMutex);
  IniText t = Load(path_);
  std::vector<std::string> out;
  std::string name;
  for (const auto& l : t.lines)
    if (SectionOf(l, name)) out.push_back(name);
  return out;
}

bool IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
  if (!Writable(section, key, value)) return false;
  std::lock_guard lock(g_iniMutex);
  IniText t = Load(path_);
  // Rewriting a file that could not be read would lose its other keys.
  if (!t.readable) return false;
  std::string entry = key + "=" + value;
  size_t line;
  std::string old;
  if (FindKey(t, section, key, line, old)) {
    // The key keeps the spelling it has in the file.
    const std::string current = t.lines[line];
    SetLine(t, line, Trim(current.substr(0, current.find('='))) + "=" + value, false);
  } else {
    size_t b, e;
    if (FindSection(t, section, b, e)) {
      // After the section's last non-blank line, so blank separators stay between sections.
      size_t at = e;
      while (at > b + 1 && Trim(t.lines[at - 1]).empty()) --at;
      SetLine(t, at, entry, true);
    } else {
      SetLine(t, t.lines.size(), "[" + section + "]", true);
      SetLine(t, t.lines.size(), entry, true);
    }
  }
  return Save(path_, t);
}
