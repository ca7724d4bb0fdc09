// qv-file-dialog-probe FOLDER: starts Qt as the program does (the system dates, the application object, Qt's
// translations) and prints what Qt's own file dialog shows for each entry of FOLDER, one
// "<name>\t<kind>\t<date>" line each, then "default <name of the default locale>". For the tests; not part
// of the product.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <cstdio>

#include "platform/QtTranslations.h"

int main(int argc, char** argv) {
  UseChineseSystemDates();
  QApplication app(argc, argv);
  InstallQtTranslations(app);
  if (argc < 2) return 2;
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QFileDialog dialog(nullptr, QString(), folder);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  auto* model = dialog.findChild<QFileSystemModel*>();
  if (!model) return 1;
  for (const QString& name : QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries)) {
    const QModelIndex index = model->index(QDir(folder).filePath(name));
    QElapsedTimer waited;
    waited.start();
    while (model->data(index.siblingAtColumn(2)).toString().isEmpty() && waited.elapsed() < 10000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::printf("%s\t%s\t%s\n", name.toUtf8().constData(),
                model->data(index.siblingAtColumn(2)).toString().toUtf8().constData(),
                model->data(index.siblingAtColumn(3)).toString().toUtf8().constData());
  }
  std::printf("default %s\n", QLocale().name().toUtf8().constData());
  return 0;
}
