// The message boxes of the desk: the plain message box titled with the application title, boxes with a
// caption of their own, and Yes/No questions. Tests (and unattended runs, QV_UNATTENDED_DIALOGS=<file>)
// put a handler in place that records each box and gives the answer instead of showing it.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

enum class DialogKind { Information, Warning, Error, Question };

struct DialogRequest {
  DialogKind kind;
  QString title;
  QString text;
  // The icon a Yes/No question shows (kind is then Question).
  DialogKind icon = DialogKind::Question;
};

// The handler answers true for Yes (questions) and is called instead of showing a box.
using DialogHandler = std::function<bool(const DialogRequest&)>;
void SetDialogHandlerForTesting(DialogHandler handler);  // empty: real boxes again

// The plain message box: titled with the application title.
void ShowMessage(const QString& text, QWidget* parent = nullptr);
// A box with its own caption.
void ShowMessageTitled(const QString& title, const QString& text, DialogKind kind = DialogKind::Information,
                       QWidget* parent = nullptr);
// A Yes/No question with the question icon; true for Yes.
bool AskYesNo(const QString& title, const QString& text, QWidget* parent = nullptr);
// A Yes/No question with the given icon (Information, Warning, Error or Question); true for Yes.
bool AskYesNo(const QString& title, const QString& text, DialogKind icon, QWidget* parent = nullptr);

// A Yes/No/Cancel question in the plain message box (titled with the application title). Tests answer it
// through the choice handler; without one, the Yes/No handler answers Yes or No.
enum class DialogChoice { Yes, No, Cancel };
using DialogChoiceHandler = std::function<DialogChoice(const DialogRequest&)>;
void SetDialogChoiceHandlerForTesting(DialogChoiceHandler handler);
DialogChoice AskYesNoCancel(const QString& text, QWidget* parent = nullptr);

// The application title as the boxes use it ("Qvserver" for the program file QvServer).
QString AppTitle();
