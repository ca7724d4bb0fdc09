#include "platform/QtLibraryPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <string_view>

#include "platform/ProgramFolder.h"

namespace {

// First folders below the program folder that code is loaded from: Qt's plugin types (each a folder below a
// library path), a bundled Qt's plugins/ and the loader's lib/. One list, so that a plugin type added here
// is refused by every route that writes files.
constexpr std::string_view kCodeFolders[] = {"platforms",
                                             "imageformats",
                                             "iconengines",
                                             "platforminputcontexts",
                                             "printsupport",
                                             "sqldrivers",
                                             "styles",
                                             "tls",
                                             "xcbglintegrations",
                                             "egldeviceintegrations",
                                             "generic",
                                             "platformthemes",
                                             "networkinformation",
                                             "plugins",
                                             "lib"};
// Plugin types whose folders begin so (wayland-shell-integration, wayland-decoration-client, ...).
constexpr std::string_view kCodeFolderPrefix = "wayland-";
// Read by Qt from the program folder; it can move the plugin folder anywhere.
constexpr std::string_view kQtConf = "qt.conf";

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "x.so", "x.so.6", "x.so.6.4.2".
bool IsSharedLibraryName(const std::string& name) {
  const size_t at = name.find(".so");
  if (at == std::string::npos || at == 0) return false;
  if (at + 3 == name.size()) return true;
  if (name[at + 3] != '.') return IsSharedLibraryName(name.substr(at + 3));
  const std::string_view rest = std::string_view(name).substr(at + 4);
  if (rest.empty() || rest.back() == '.') return false;
  return std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

QString Canonical(const QString& path) {
  const QString c = QFileInfo(path).canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(path) : c;
}

}  // namespace

void KeepProgramFolderOutOfQtLibraryPaths() {
  const std::string exe = ProgramFilePath();
  const QString folder = Canonical(QString::fromStdString(exe.substr(0, exe.rfind('/') + 1)));
  const QString shown = Canonical(QString::fromStdString(ProgramFolder()));
  // The application object adds its own folder to the list made before it, and takes out again only what
  // was in the list as Qt first read it and is missing now. So the list is read with the folder put in
  // through QT_PLUGIN_PATH, which is then as it was.
  const bool hadEnv = qEnvironmentVariableIsSet("QT_PLUGIN_PATH");
  const QByteArray env = qgetenv("QT_PLUGIN_PATH");
  QByteArray withFolder = QFile::encodeName(folder);
  if (!env.isEmpty()) withFolder += QDir::listSeparator().toLatin1() + env;
  qputenv("QT_PLUGIN_PATH", withFolder);
  QStringList paths = QCoreApplication::libraryPaths();
  if (hadEnv)
    qputenv("QT_PLUGIN_PATH", env);
  else
    qunsetenv("QT_PLUGIN_PATH");
  paths.removeIf([&](const QString& p) {
    const QString c = Canonical(p);
    return c == folder || c == shown;
  });
  QCoreApplication::setLibraryPaths(paths);
}

bool IsCodeLoadingPath(const std::string& rel) {
  const size_t slash = rel.find('/');
  const std::string first = Lower(rel.substr(0, slash));
  if (first.empty()) return false;
  // The folder itself too: a file or a link in its place.
  if (std::find(std::begin(kCodeFolders), std::end(kCodeFolders), first) != std::end(kCodeFolders) ||
      first.starts_with(kCodeFolderPrefix))
    return true;
  return slash == std::string::npos && (first == kQtConf || IsSharedLibraryName(first));
}
