/*
 * Finds the running executable through /proc/self/exe, then derives the program folder from it
 * (unless QV_EXE_DIR names one) and a title from its file name.
 */
#include "platform/ProgramFolder.h"

#include <unistd.h>

#include <cstdlib>

std::string ProgramFilePath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, n);
}

std::string ProgramFolder() {
  if (const char* dir = std::getenv("QV_EXE_DIR"); dir && *dir) {
    std::string d(dir);
    if (d.back() != '/') d += '/';
    return d;
  }
  std::string exe = ProgramFilePath();
  // With an empty path or no '/', rfind gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  return exe.substr(0, exe.rfind('/') + 1);
}

std::string ApplicationTitleFor(const std::string& programFile) {
  std::string name = programFile.substr(programFile.rfind('/') + 1);
  size_t dot = name.rfind('.');
  // dot > 0 keeps a name that only begins with a dot, such as ".x", whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  for (size_t i = 1; i < name.size(); ++i)
    if (name[i] >= 'A' && name[i] <= 'Z') name[i] = static_cast<char>(name[i] + 32);
  return name;
}

std::string ApplicationTitle() {
  return ApplicationTitleFor(ProgramFilePath());
}
