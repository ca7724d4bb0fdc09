/*
 * Two ways to ask for a save path. Both return the answer of a handler set with
 * SetSaveDialogHandlerForTesting instead of showing a dialog. AskSaveFileName proposes the name in
 * the home folder and adds the default suffix. AskSaveFileNameIn sets up the form's dialog, or a
 * local one, and returns the path exactly as chosen.
 */
#include "desk/SaveDialog.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {
SaveDialogHandler g_handler;
}

void SetSaveDialogHandlerForTesting(SaveDialogHandler handler) {
  g_handler = std::move(handler);
}

QString AskSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                        const QString& proposedName) {
  SaveDialogRequest request{filter, defaultSuffix, QDir::home().filePath(proposedName)};
  QString path;
  if (g_handler) {
    path = g_handler(request);
  } else {
    QFileDialog dialog(parent, QString(), request.proposedPath, filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(request.proposedPath);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
      path = dialog.selectedFiles().first();
  }
  // The suffix is added only when the path has none, and this applies to a handler's answer too.
  // Example: "report" becomes "report.xls", but "report.txt" stays as it is.
  if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += "." + defaultSuffix;
  return path;
}

QString AskSaveFileNameIn(QFileDialog* dialog, const SaveDialogRequest& request) {
  if (g_handler) return g_handler(request);
  QFileDialog own;
  // With no form dialog given, a local dialog receives the same setup.
  QFileDialog* d = dialog ? dialog : &own;
  d->setWindowTitle(request.title);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setNameFilter(request.filter);
  d->setDefaultSuffix(request.defaultSuffix);
  // The dialog asks no overwrite question.
  d->setOption(QFileDialog::DontConfirmOverwrite);
  d->selectFile(request.proposedPath);
  if (d->exec() != QDialog::Accepted || d->selectedFiles().isEmpty()) return {};
  return d->selectedFiles().first();
}
