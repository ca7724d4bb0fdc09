// Ini files read and written one key at a time, the way the Windows profile functions do it: "[section]"
// and "key=value" lines, names compared without regard to case, a key rewritten in its place or added at
// the end of its section, a new file created in the ANSI code page (an existing file keeps its encoding:
// ANSI, UTF-8 with or without a byte-order mark, UTF-16LE with one). Values are kept exactly as written
// (commas, quotes, equals signs, Chinese text); only the blanks around them are dropped on reading. A
// rewrite leaves the bytes of every other line as they were, keeps the file's mode and writes through a
// symbolic link to its target.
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

  // Writes the key; false when the file could not be read or written, and when a line break in the section,
  // key or value, a "]" in the section, or a key that begins with "[" or holds "=" would make other lines.
  bool WriteString(const std::string& section, const std::string& key, const std::string& value);

 private:
  std::string path_;
};
