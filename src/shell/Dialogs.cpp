/*
 * Sends every message box and question through one dispatcher, which picks, in order: the test
 * handler, the unattended log named by QV_UNATTENDED_DIALOGS, or a real QMessageBox. The public
 * calls only build a DialogRequest and pass it on. The Yes/No/Cancel question checks its own
 * choice handler first. When a Yes/No handler or an unattended run is active, it falls back to the
 * Yes/No path, so Cancel never comes out there. Otherwise it shows a three-button box with Cancel
 * as the default button. Both handlers are globals set by the testing setters and shared by all
 * calls.
 */
#include "shell/Dialogs.h"

#include <QFile>
#include <QMessageBox>
#include <QTextStream>

#include "platform/ProgramFolder.h"

namespace {
// Empty until SetDialogHandlerForTesting sets it; while set, it answers every box that goes
// through Dispatch.
DialogHandler g_handler;
DialogChoiceHandler g_choiceHandler;

// Unattended runs write each box to a file and answer No.
bool UnattendedHandler(const DialogRequest& r) {
  // The file is opened for appending on each box, so a run collects all its boxes in order. A file
  // that cannot be opened is skipped, and the answer is still No.
  QFile f(qEnvironmentVariable("QV_UNATTENDED_DIALOGS"));
  if (f.open(QIODevice::Append | QIODevice::Text)) {
    QTextStream out(&f);
    // Line breaks in the text become spaces, so each box takes exactly one line: title, tab, text.
    out << r.title << '\t' << QString(r.text).replace('\n', ' ') << '\n';
  }
  return false;
}

bool Dispatch(const DialogRequest& r, QWidget* parent) {
  // The test handler is checked before the environment variable, so a test sees its boxes even in
  // an unattended run.
  if (g_handler) return g_handler(r);
  if (!qEnvironmentVariableIsEmpty("QV_UNATTENDED_DIALOGS")) return UnattendedHandler(r);
  switch (r.kind) {
    case DialogKind::Question: {
      // The icon field only counts for questions; any value but the three named ones shows the
      // question icon.
      const QMessageBox::Icon icon = r.icon == DialogKind::Information ? QMessageBox::Information
                                     : r.icon == DialogKind::Warning   ? QMessageBox::Warning
                                     : r.icon == DialogKind::Error     ? QMessageBox::Critical
                                                                       : QMessageBox::Question;
      QMessageBox box(icon, r.title, r.text, QMessageBox::Yes | QMessageBox::No, parent);
      return box.exec() == QMessageBox::Yes;
    }
    case DialogKind::Warning:
      QMessageBox::warning(parent, r.title, r.text);
      // Plain boxes answer true; ShowMessage and ShowMessageTitled ignore the answer.
      return true;
    case DialogKind::Error:
      QMessageBox::critical(parent, r.title, r.text);
      return true;
    case DialogKind::Information: {
      QMessageBox box(QMessageBox::NoIcon, r.title, r.text, QMessageBox::Ok, parent);
      box.exec();
      return true;
    }
  }
  // Reached only with a kind outside the four enumerators.
  return false;
}
}  // namespace

void SetDialogHandlerForTesting(DialogHandler handler) {
  g_handler = std::move(handler);
}

QString AppTitle() {
  return QString::fromStdString(ApplicationTitle());
}

void ShowMessage(const QString& text, QWidget* parent) {
  Dispatch({DialogKind::Information, AppTitle(), text}, parent);
}

void ShowMessageTitled(const QString& title, const QString& text, DialogKind kind, QWidget* parent) {
  Dispatch({kind, title, text}, parent);
}

bool AskYesNo(const QString& title, const QString& text, QWidget* parent) {
  return Dispatch({DialogKind::Question, title, text}, parent);
}

bool AskYesNo(const QString& title, const QString& text, DialogKind icon, QWidget* parent) {
  return Dispatch({DialogKind::Question, title, text, icon}, parent);
}

void SetDialogChoiceHandlerForTesting(DialogChoiceHandler handler) {
  g_choiceHandler = std::move(handler);
}

DialogChoice AskYesNoCancel(const QString& text, QWidget* parent) {
  DialogRequest r{DialogKind::Question, AppTitle(), text};
  if (g_choiceHandler) return g_choiceHandler(r);
  // With no choice handler, a Yes/No handler or an unattended run answers through Dispatch, so the
  // result is only Yes or No; unattended runs give No.
  if (g_handler || !qEnvironmentVariableIsEmpty("QV_UNATTENDED_DIALOGS"))
    return Dispatch(r, parent) ? DialogChoice::Yes : DialogChoice::No;
  auto answer = QMessageBox::question(
      parent, r.title, r.text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
  if (answer == QMessageBox::Yes) return DialogChoice::Yes;
  if (answer == QMessageBox::No) return DialogChoice::No;
  // Any answer but Yes or No counts as Cancel.
  return DialogChoice::Cancel;
}
