// Ini files read and written one key at a time, the way the Windows profile functions do it: "[section]"
// and "key=value" lines, names compared without regard to case, a key rewritten in its place or added at
// the end of its section, a new file created in the ANSI code page (an existing file keeps its encoding:
// ANSI, or UTF-8 / UTF-16LE with a byte-order mark). Values are kept exactly as written (commas, quotes,
// equals signs, Chinese text); only the blanks around them are dropped on reading.
#pragma once

#include <string>
#include <utility>
#include <vector>

class IniFile {
 public:
  explicit IniFile(std::string path) : path_(std::move(path)) {}

  const std::string& FileName() const { return path_; }

  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& def = "") const;
  // def when the key is absent; a present value that is no 32-bit decimal integer reads as 0.
  int ReadInteger(const std::string& section, const std::string& key, int def = 0) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  // Keys of a section in file order; names of all sections.
  std::vector<std::string> ReadSection(const std::string& section) const;
  std::vector<std::string> ReadSections() const;
  // name=value pairs of a section in file order (value as read).
  std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

  // Writes the key; false when the file could not be read or written.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);
  bool WriteInteger(const std::string& section, const std::string& key, int value) {
    return WriteString(section, key, std::to_string(value));
  }
  bool DeleteKey(const std::string& section, const std::string& key);

 private:
  std::string path_;
};
