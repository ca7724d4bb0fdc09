// qv-qt-library-paths: prints Qt's library paths once the application object is made, one a line; with
// --as-main after the same preparation as the program's main, else untouched; with --qt-paths, Qt's folders
// (QLibraryInfo, prefix first) instead. For the tests that the program folder is not searched for plugins and
// that no qt.conf beside the program is read. Not part of the product.
#include <QApplication>
#include <QLibraryInfo>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "platform/QtLibraryPaths.h"

int main(int argc, char** argv) {
  bool asMain = false, qtPaths = false;
  for (int i = 1; i < argc; ++i) {
    asMain = asMain || std::strcmp(argv[i], "--as-main") == 0;
    qtPaths = qtPaths || std::strcmp(argv[i], "--qt-paths") == 0;
  }
  if (asMain) FixQtPaths();
  QApplication app(argc, argv);
  QStringList lines = QCoreApplication::libraryPaths();
  if (qtPaths) {
    lines.clear();
    for (auto location :
         {QLibraryInfo::PrefixPath, QLibraryInfo::DocumentationPath, QLibraryInfo::HeadersPath,
          QLibraryInfo::LibrariesPath, QLibraryInfo::LibraryExecutablesPath, QLibraryInfo::BinariesPath,
          QLibraryInfo::PluginsPath, QLibraryInfo::QmlImportsPath, QLibraryInfo::ArchDataPath,
          QLibraryInfo::DataPath, QLibraryInfo::TranslationsPath, QLibraryInfo::ExamplesPath,
          QLibraryInfo::TestsPath, QLibraryInfo::SettingsPath})
      lines << QLibraryInfo::path(location);
  }
  for (const QString& line : lines) std::printf("%s\n", line.toLocal8Bit().constData());
  return 0;
}
