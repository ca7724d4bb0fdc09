// A program started from a folder of its own: Qt searches that folder for plugins, and reads a qt6.conf or
// qt.conf there, unless the program fixes Qt's paths before its application object is made, as main does;
// Qt's own plugin folder stays searched.
#include <gtest/gtest.h>

#include <QLibraryInfo>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// The library paths the program ends with (with qtPaths, Qt's folders instead); in log, Qt's account of the
// folders it searched on the way.
std::vector<std::string> LibraryPathsOf(const std::string& exe, bool asMain, const std::string& log,
                                        bool qtPaths = false) {
  const std::string cmd = "QT_QPA_PLATFORM=offscreen QT_DEBUG_PLUGINS=1 '" + exe + "'" +
                          (asMain ? " --as-main" : "") + (qtPaths ? " --qt-paths" : "") + " 2>'" + log + "'";
  std::vector<std::string> paths;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return paths;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '/')) s.pop_back();
    paths.push_back(s);
  }
  EXPECT_EQ(pclose(p), 0);
  return paths;
}

bool Has(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

TEST(QtLibraryPaths, TheProgramFolderIsNotSearchedForPlugins) {
  qvtest::TempDir dir;
  const std::string folder = fs::canonical(dir.path()).string() + "/prog";
  fs::create_directories(folder + "/platforms");
  const std::string exe = folder + "/qv-qt-library-paths";
  fs::copy_file(std::string(QV_BINARY_DIR) + "/bin/qv-qt-library-paths", exe);
  const std::string log = dir.path() + "log";
  // Without the preparation, the folder's plugin folders are searched while the application object is made.
  const std::vector<std::string> untouched = LibraryPathsOf(exe, false, log);
  ASSERT_FALSE(untouched.empty());
  EXPECT_TRUE(Has(untouched, folder));
  EXPECT_NE(qvtest::ReadFile(log).find("\"" + folder + "/platforms\""), std::string::npos);
  const std::vector<std::string> asMain = LibraryPathsOf(exe, true, log);
  EXPECT_FALSE(Has(asMain, folder));
  EXPECT_EQ(qvtest::ReadFile(log).find(folder + "/"), std::string::npos) << qvtest::ReadFile(log);
  std::string qtPlugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
  while (!qtPlugins.empty() && qtPlugins.back() == '/') qtPlugins.pop_back();
  if (fs::is_directory(qtPlugins)) {
    EXPECT_TRUE(Has(untouched, qtPlugins));
    EXPECT_TRUE(Has(asMain, qtPlugins));
  }
}

// A client that can write files below the program folder places a qt6.conf (read first) and a qt.conf there
// that move Qt's folders into it: Qt's folders stay those it was installed with, and no plugin is looked
// for below the folder.
TEST(QtLibraryPaths, AQtConfBesideTheProgramIsNotRead) {
  qvtest::TempDir dir;
  const std::string folder = fs::canonical(dir.path()).string() + "/prog";
  fs::create_directories(folder + "/wwwroot/p/platforms");
  const std::string exe = folder + "/qv-qt-library-paths";
  fs::copy_file(std::string(QV_BINARY_DIR) + "/bin/qv-qt-library-paths", exe);
  for (const char* name : {"qt6.conf", "qt.conf"})
    std::ofstream(folder + "/" + name)
        << "[Paths]\nPrefix=" << folder
        << "\nPlugins=wwwroot/p\nTranslations=wwwroot/t\nLibraries=wwwroot/l\n";
  const std::string log = dir.path() + "log";
  std::vector<std::string> own;
  for (auto location : {QLibraryInfo::PrefixPath, QLibraryInfo::DocumentationPath, QLibraryInfo::HeadersPath,
                        QLibraryInfo::LibrariesPath, QLibraryInfo::LibraryExecutablesPath,
                        QLibraryInfo::BinariesPath, QLibraryInfo::PluginsPath, QLibraryInfo::QmlImportsPath,
                        QLibraryInfo::ArchDataPath, QLibraryInfo::DataPath, QLibraryInfo::TranslationsPath,
                        QLibraryInfo::ExamplesPath, QLibraryInfo::TestsPath, QLibraryInfo::SettingsPath}) {
    std::string path = QLibraryInfo::path(location).toStdString();
    while (!path.empty() && path.back() == '/') path.pop_back();
    own.push_back(path);
  }
  EXPECT_EQ(LibraryPathsOf(exe, true, log, true), own);
  const std::vector<std::string> asMain = LibraryPathsOf(exe, true, log);
  ASSERT_FALSE(asMain.empty());
  for (const std::string& path : asMain) EXPECT_NE(path.rfind(folder, 0), 0u) << path;
  EXPECT_EQ(qvtest::ReadFile(log).find(folder + "/"), std::string::npos) << qvtest::ReadFile(log);
}

}  // namespace
