// Starting and stopping the request service from the main window.
#include "service/HttpServer.h"
#include "shell/Unitmain.h"

void TForm_main::SetupService() {
  connect(btstart, &QPushButton::clicked, this, &TForm_main::btstartClick);
  connect(btstop, &QPushButton::clicked, this, &TForm_main::btstopClick);
  btstop->setEnabled(false);
}

void TForm_main::btstartClick() {
  btstart->setEnabled(false);
  btstop->setEnabled(true);
  linfo->setText(QStringLiteral("连接成功"));
}

void TForm_main::btstopClick() {
  StopService();
  linfo->setText(QStringLiteral("服务已停止"));
}

void TForm_main::StopService() {
  FHttpServer.reset();
  btstart->setEnabled(true);
  btstop->setEnabled(false);
}
