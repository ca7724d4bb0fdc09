// qv-qt-library-paths: prints Qt's library paths once the application object is made, one a line; with
// --as-main after the same preparation as the program's main, else untouched. For the tests that the program
// folder is not searched for plugins. Not part of the product.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "platform/QtLibraryPaths.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--as-main") == 0) KeepProgramFolderOutOfQtLibraryPaths();
  QApplication app(argc, argv);
  for (const QString& path : QCoreApplication::libraryPaths())
    std::printf("%s\n", path.toLocal8Bit().constData());
  return 0;
}
