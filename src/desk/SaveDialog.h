// The save dialog of the desk's exports (`SaveDialog1`): a file name below the user's home folder.
// Tests put a handler in place that answers instead of showing the dialog.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

struct SaveDialogRequest {
  QString filter;         // "*.xls"
  QString defaultSuffix;  // "xls"
  QString proposedPath;   // the proposed name in the user's home folder
  QString title = {};     // empty: the system's
};

// The handler returns the chosen path, or an empty text for cancel.
using SaveDialogHandler = std::function<QString(const SaveDialogRequest&)>;
void SetSaveDialogHandlerForTesting(SaveDialogHandler handler);  // empty: the real dialog again

// The chosen path with the default suffix added when it has none; empty when cancelled.
QString AskSaveFileName(QWidget* parent, const QString& filter, const QString& defaultSuffix,
                        const QString& proposedName);

// A form's own save dialog (the bill lists' `dlgSave`), set up from the request with no overwrite
// question; proposedPath is the name as offered. The path as chosen, empty when cancelled.
class QFileDialog;
QString AskSaveFileNameIn(QFileDialog* dialog, const SaveDialogRequest& request);
