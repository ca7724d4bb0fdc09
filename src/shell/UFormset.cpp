#include "shell/UFormset.h"

#include <QVBoxLayout>

#include "platform/IniFile.h"
#include "shell/ProgramState.h"

TFFormSet* FFormSet = nullptr;

TFFormSet::TFFormSet(QWidget* parent) : QWidget(parent) {
  setObjectName("FFormSet");
  setWindowTitle(QStringLiteral("设置"));
  auto* layout = new QVBoxLayout(this);
  CheckBox_runself = new QCheckBox(this);
  CBcloud = new QCheckBox(this);
  Ehttpport = new QLineEdit(QStringLiteral("20221"), this);
  Ehttpsport = new QLineEdit(QStringLiteral("20222"), this);
  eMaxConnections = new QLineEdit(QStringLiteral("500"), this);
  Estorepath = new QLineEdit(this);
  Memo1 = new QPlainTextEdit(this);
  Memo1->hide();
  Ehttpsport->hide();
  for (QWidget* w : {static_cast<QWidget*>(CheckBox_runself), static_cast<QWidget*>(CBcloud),
                     static_cast<QWidget*>(Ehttpport), static_cast<QWidget*>(eMaxConnections),
                     static_cast<QWidget*>(Estorepath)})
    layout->addWidget(w);
  TimerExpData = new QTimer(this);
  TimerExpData->setInterval(1);
  TimerExpData->setSingleShot(false);
  FormCreate();
}

QString TFFormSet::SettingsPath() { return QString::fromStdString(ExeDir + "QvSys.ini"); }

void TFFormSet::FormCreate() {
  IniFile ini(SettingsPath().toStdString());
  if (ini.ReadInteger("QvSys", "runself", 0) == 1) CheckBox_runself->setChecked(true);
  CBcloud->setChecked(ini.ReadInteger("outputformat", "Cloud", 0) == 1);
  Estorepath->setText(QString::fromStdString(ini.ReadString("outputformat", "StorePath", "")));
  ImPortStr = QString::fromStdString(ini.ReadString("SQL", "SQLstr", ""));
  eMaxConnections->setText(QString::fromStdString(ini.ReadString("Sys", "MaxConnections", "500")));
  Ehttpport->setText(QString::fromStdString(ini.ReadString("Sys", "httpport", "20221")));
  Ehttpsport->setText(QString::fromStdString(ini.ReadString("Sys", "httpsport", "20222")));
}
