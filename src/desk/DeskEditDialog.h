// The edit dialog of the desk pattern: frameless, modal, centred on the screen, adding (Asign 0) or
// editing (Asign 1) one row. 取消 and the title bar's close button end it; FormClose clears the dialog's
// open-dialog pointer. Saves catch their own errors. It opens with the keyboard in its first edit, and
// Enter in an edit moves to the next one as Tab does: a barcode scanner ends each code with Enter, which
// must never close the dialog.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <exception>

#include "dac/Query.h"

class TDeskEditDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TDeskEditDialog(QWidget* parent);

  int Asign = 0;  // 0 add, 1 edit
  QString Aid;    // id of the edited row

  virtual void Load(const dac::Query& row) = 0;
  virtual void scGPButton32Click() = 0;  // 确定
  void CancalBtnClick() { close(); }
  void btnCloseClick() { close(); }

 protected:
  // After setupUi: the buttons' handlers.
  void WireButtons(QPushButton* btnClose, QPushButton* cancel, QPushButton* ok);
  virtual void FormClose() = 0;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// The one-pixel edge of a frameless dialog, in the colour of its title strip: without it the dialog
// melts into the list behind it.
void DrawDialogEdge(QWidget* dialog);

// The key filter of price edits: backspace, "." and the digits pass; every other typed character is
// dropped. Several points can be typed. Keys that type no character (Enter, Tab, Shift+Tab) and Ctrl
// shortcuts pass; a pasted text is checked by the dialog's 确定.
void InstallPriceKeyFilter(QLineEdit* edit);
// Empty, or digits with at most one point (at least one digit): what a numeric column can take.
bool IsPriceText(const QString& text);

// "数据库执行错误: " + the error text, titled "错误", error icon.
void ShowDatabaseError(const std::exception& e);
// The class name of an exception without its namespace ("DacError").
QString ExceptionTypeName(const std::exception& e);
// A new 13-digit change mark.
std::string NewChangeMark();
// The text of a field of the current row.
QString FieldText(const dac::Query& row, const char* field);
