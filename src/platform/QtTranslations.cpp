#include "platform/QtTranslations.h"

#include <stdlib.h>

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <cstring>
#include <string>

namespace {

// Qt's Chinese file has the words of a file's kind ("Folder", "%1 File", "Drive") under the file dialog
// only, where this Qt no longer asks for them.
class QtBaseTranslator : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    QString text = QTranslator::translate(context, source, disambiguation, n);
    if (text.isEmpty() && context &&
        (std::strcmp(context, "QAbstractFileIconProvider") == 0 ||
         std::strcmp(context, "QFileIconProvider") == 0))
      text = QTranslator::translate("QFileDialog", source, disambiguation, n);
    return text;
  }
};

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace

void UseChineseSystemDates() {
  const std::string all = Env("LC_ALL"), time = Env("LC_TIME"), lang = Env("LANG");
  const std::string& dates = !all.empty() ? all : !time.empty() ? time : lang;
  if (dates.rfind("zh", 0) == 0) return;
  if (!all.empty()) {
    // LC_ALL would override LC_TIME: the other categories keep its value through LANG.
    setenv("LANG", all.c_str(), 1);
    unsetenv("LC_ALL");
  }
  setenv("LC_TIME", "zh_CN.UTF-8", 1);
}

QTranslator* InstallQtTranslations(QCoreApplication& app) {
  QLocale system = QLocale::system();
  QLocale locale = system.language() == QLocale::Chinese ? system : QLocale(QLocale::Chinese, QLocale::China);
  QLocale::setDefault(locale);
  auto* translator = new QtBaseTranslator(&app);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder) ||
      translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                       QStringLiteral("_"), folder)) {
    app.installTranslator(translator);
    return translator;
  }
  delete translator;
  return nullptr;
}
