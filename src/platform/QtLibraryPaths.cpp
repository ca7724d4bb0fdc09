#include "platform/QtLibraryPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "platform/ProgramFolder.h"

namespace {

// Folders of Qt's plugin types (each a folder below a library path): refused at any depth, so that no folder
// a Qt path could name holds a plugin. One list, so that a plugin type added here is refused by every route
// that writes files.
constexpr std::string_view kPluginFolders[] = {"platforms",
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
                                               "networkinformation"};
// Plugin types whose folders begin so (wayland-shell-integration, wayland-decoration-client, ...).
constexpr std::string_view kPluginFolderPrefix = "wayland-";
// A bundled Qt's plugins/ and the loader's lib/ at the program folder's top.
constexpr std::string_view kTopCodeFolders[] = {"plugins", "lib"};
// Read by Qt from the program folder (qt6.conf first); either can move the plugin folder anywhere.
constexpr std::string_view kQtConfNames[] = {"qt6.conf", "qt.conf"};

template <size_t N>
bool OneOf(const std::string& name, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "x.so", "x.so.6", "x.so.6.4.2" (and "x.so.so").
bool IsSharedLibraryName(std::string_view name) {
  for (size_t at = name.find(".so", 1); at != std::string_view::npos; at = name.find(".so", at + 1)) {
    const std::string_view rest = name.substr(at + 3);
    if (rest.empty()) return true;
    if (rest.size() > 1 && rest.front() == '.' && rest.back() != '.' &&
        std::all_of(rest.begin(), rest.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }))
      return true;
  }
  return false;
}

QString Canonical(const QString& path) {
  const QString c = QFileInfo(path).canonicalFilePath();
  return c.isEmpty() ? QDir::cleanPath(path) : c;
}

}  // namespace

// Keeps the embedded qt.conf in the program (the library is static) and registers it; outside any namespace,
// as Q_INIT_RESOURCE asks.
static void RegisterFixedQtConf() {
  Q_INIT_RESOURCE(QtPaths);
}

void FixQtPaths() {
  // Before Qt first looks for a qt.conf, which the library paths below already make it do.
  RegisterFixedQtConf();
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
  std::vector<std::string> parts;
  for (size_t from = 0; from <= rel.size();) {
    const size_t slash = std::min(rel.find('/', from), rel.size());
    if (slash > from) parts.push_back(Lower(std::string_view(rel).substr(from, slash - from)));
    from = slash + 1;
  }
  if (parts.empty()) return false;
  // A folder's own name too: a file or a link in its place.
  if (OneOf(parts.front(), kTopCodeFolders) || (parts.size() == 1 && OneOf(parts.front(), kQtConfNames)))
    return true;
  return IsSharedLibraryName(parts.back()) ||
         std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
           return OneOf(part, kPluginFolders) || part.starts_with(kPluginFolderPrefix);
         });
}
