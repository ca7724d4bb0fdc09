#include "platform/IniFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "platform/TextCodec.h"

namespace {

// One lock for every ini file of the process: writes are read-modify-write of the whole file.
std::mutex g_iniMutex;

// A file keeps the encoding it was found in; a new one is ANSI.
enum class Encoding { Ansi, Utf8Bom, Utf16LeBom };

struct IniText {
  Encoding encoding = Encoding::Ansi;
  std::vector<std::string> lines;  // UTF-8, without line ends
  bool readable = true;            // false: the file is there but could not be read
};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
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
  if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) {
    t.encoding = Encoding::Utf8Bom;
    bytes.erase(0, 3);
  } else if (bytes.rfind("\xFF\xFE", 0) == 0) {
    t.encoding = Encoding::Utf16LeBom;
    bytes = ConvertText(bytes.substr(2), "UTF-16LE", "UTF-8");
  } else {
    bytes = AnsiToUtf8(bytes);
  }
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    t.lines.push_back(line);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return t;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << bytes;
  return static_cast<bool>(out.flush());
}

bool Save(const std::string& path, const IniText& t) {
  std::string text;
  for (const auto& l : t.lines) text += l + "\r\n";
  std::string bytes;
  switch (t.encoding) {
    case Encoding::Ansi:
      bytes = Utf8ToAnsi(text);
      break;
    case Encoding::Utf8Bom:
      bytes = "\xEF\xBB\xBF" + text;
      break;
    case Encoding::Utf16LeBom:
      bytes = "\xFF\xFE" + ConvertText(text, "UTF-8", "UTF-16LE");
      break;
  }
  // Write beside and rename, so a failed write never leaves half a file; a folder that takes no new
  // file still lets a writable file be rewritten in place.
  std::string tmp = path + ".tmp" + std::to_string(getpid());
  if (!WriteBytes(tmp, bytes)) {
    std::remove(tmp.c_str());
    return WriteBytes(path, bytes);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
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
    if (SectionOf(t.lines[i], name) && SameName(name, section)) {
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
    if (KeyOf(t.lines[i], k, value) && SameName(k, key)) {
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
  std::lock_guard lock(g_iniMutex);
  IniText t = Load(path_);
  // Rewriting a file that could not be read would lose its other keys.
  if (!t.readable) return false;
  std::string entry = key + "=" + value;
  size_t line;
  std::string old;
  if (FindKey(t, section, key, line, old)) {
    // The key keeps the spelling it has in the file.
    const std::string& current = t.lines[line];
    t.lines[line] = Trim(current.substr(0, current.find('='))) + "=" + value;
  } else {
    size_t b, e;
    if (FindSection(t, section, b, e)) {
      // After the section's last non-blank line, so blank separators stay between sections.
      size_t at = e;
      while (at > b + 1 && Trim(t.lines[at - 1]).empty()) --at;
      t.lines.insert(t.lines.begin() + at, entry);
    } else {
      t.lines.push_back("[" + section + "]");
      t.lines.push_back(entry);
    }
  }
  return Save(path_, t);
}

bool IniFile::DeleteKey(const std::string& section, const std::string& key) {
  std::lock_guard lock(g_iniMutex);
  IniText t = Load(path_);
  if (!t.readable) return false;
  size_t line;
  std::string old;
  if (!FindKey(t, section, key, line, old)) return true;
  t.lines.erase(t.lines.begin() + line);
  return Save(path_, t);
}
