#include "service/ZelLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "dac/Utf8.h"
#include "platform/ProgramFolder.h"

namespace {

std::mutex g_logMutex;

std::string LogBaseFolder() {
  return ExeDir.empty() ? ProgramFolder() : ExeDir;
}

// U+2028 and U+2029 break a line in editors; the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069) can make a line read in another order, and U+200B and U+FEFF hide where one
// text ends.
bool IsEscapedFormatCharacter(char32_t cp) {
  return cp == 0x061C || cp == 0x200B || cp == 0x200E || cp == 0x200F || cp == 0x2028 || cp == 0x2029 ||
         (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xFEFF;
}

// A line break inside a value would start a forged entry, and a control character could hide or rewrite
// what a terminal shows of the log: CR and LF are written as \r and \n, the other C0 and C1 controls, DEL
// and the format characters above as \uXXXX.
std::string OneLine(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t code = c;
    size_t length = 1;
    bool escaped = c < 0x20 || c == 0x7F;
    if (c >= 0x80) {
      size_t next = i;
      code = dac::NextUtf8CodePoint(s, next);
      length = next - i;
      escaped = (code >= 0x80 && code <= 0x9F) || IsEscapedFormatCharacter(code);
    }
    if (!escaped) {
      ++i;
      continue;
    }
    out.append(s, from, i - from);
    if (code == '\r') {
      out += "\\r";
    } else if (code == '\n') {
      out += "\\n";
    } else {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
    }
    i += length;
    from = i;
  }
  out.append(s, from, std::string::npos);
  return out;
}

void AppendLine(const std::string& rawA, const std::string& rawB) {
  const std::string a = OneLine(rawA), b = OneLine(rawB);
  const std::string day = FormatLocalDateTime("yyyymmdd", LocalNow());
  const std::string folder = LogBaseFolder() + "Log" + day;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) throw std::runtime_error("无法创建日志目录: " + folder);
  }
  const std::string file = folder + "/" + day + "_zellog.txt";
  FILE* f = std::fopen(file.c_str(), "ab");
  if (!f) throw std::runtime_error(file + ": " + std::strerror(errno));
  const bool newFile = std::fseek(f, 0, SEEK_END) == 0 && std::ftell(f) == 0;
  auto put = [f](const char* p, size_t n) { return std::fwrite(p, 1, n, f) == n; };
  const bool written = (!newFile || put("\xEF\xBB\xBF", 3)) && put(a.data(), a.size()) && put("----", 4) &&
                       put(b.data(), b.size()) && put("\r\n", 2);
  const int writeErrno = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed)
    throw std::runtime_error(file + ": " + std::strerror(written ? errno : writeErrno));
}

}  // namespace

std::string WriteZelLog(const std::string& a, const std::string& b) {
  try {
    std::lock_guard lock(g_logMutex);
    AppendLine(a, b);
    return "OK";
  } catch (const std::exception& e) {
    std::fprintf(stderr, "日志写入失败: %s\n", e.what());
    return std::string("ERROR: ") + e.what();
  }
}
