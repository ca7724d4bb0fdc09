/*
 * A single application-wide event filter watches for any QFileDialog being shown and sets its tree
 * view's date column to resize to its contents.
 */
#include "desk/FileDialogFit.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

namespace {

// The detail view's columns: name, size, type, date modified.
constexpr int kDateColumn = 3;

class FileDialogWatch final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show)
      if (auto* dialog = qobject_cast<QFileDialog*>(watched))
        if (auto* tree = dialog->findChild<QTreeView*>())
          tree->header()->setSectionResizeMode(kDateColumn, QHeaderView::ResizeToContents);
    // Returning false lets the Show event carry on to the dialog; the filter only observes.
    return false;
  }
};

}  // namespace

void FitFileDialogColumns(QApplication& app) {
  // Parenting the filter to the application makes it live as long as the application does.
  app.installEventFilter(new FileDialogWatch(&app));
}
