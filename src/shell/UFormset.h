// The settings form: carrier of the program's settings at run time. The start-up instance FFormSet is
// never shown; the other parts read its controls.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

class TFFormSet : public QWidget {
  Q_OBJECT
 public:
  explicit TFFormSet(QWidget* parent = nullptr);

  QCheckBox* CheckBox_runself;
  QCheckBox* CBcloud;
  QLineEdit* Ehttpport;
  QLineEdit* Ehttpsport;
  QLineEdit* eMaxConnections;
  QLineEdit* Estorepath;
  QPlainTextEdit* Memo1;
  QTimer* TimerExpData;

  QString ABillNo;
  QString ImPortStr;

  // Path of QvSys.ini.
  static QString SettingsPath();

 private:
  void FormCreate();
};

extern TFFormSet* FFormSet;
