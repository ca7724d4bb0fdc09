// Starting and stopping the request service from the main window: the steps of the start
// and the stop in their fixed order, with their failure rules.
#include <chrono>
#include <exception>

#include "core/ProgramState.h"
#include "core/ServiceSettings.h"
#include "platform/IniFile.h"
#include "platform/MainThread.h"
#include "service/HttpServer.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanStore.h"
#include "service/ServerRequest.h"
#include "service/UniConPool.h"
#include "service/UnitWebSocketsInterface.h"
#include "shell/Dialogs.h"
#include "shell/LocalScanStore.h"
#include "shell/UFormset.h"
#include "shell/Unitmain.h"

void TForm_main::SetupService() {
  connect(btstart, &QPushButton::clicked, this, &TForm_main::btstartClick);
  connect(btstop, &QPushButton::clicked, this, &TForm_main::btstopClick);
  btstop->setEnabled(false);
}

void TForm_main::HttpsCertificateFiles(std::string& certFile, std::string& keyFile) {
  IniFile ini(DeploySettingsPath());
  auto full = [](std::string name) {
    if (!name.empty() && name.front() != '/') name = ExeDir + name;
    return name;
  };
  certFile = ini.ReadString("Https", "CertFile", "");
  keyFile = ini.ReadString("Https", "KeyFile", "");
  if (certFile.empty() || keyFile.empty()) {
    certFile.clear();
    keyFile.clear();
    return;
  }
  certFile = full(certFile);
  keyFile = full(keyFile);
}

void TForm_main::btstartClick() {
  // Written here, on the main thread, before any request thread exists.
  ApiRootPath = "/QVAPI";
  static LocalScanStore localScanStore;
  SetScanStore(&localScanStore);
  const std::string httpPort = FFormSet ? FFormSet->Ehttpport->text().toStdString() : "20221";
  const std::string httpsPort = FFormSet ? FFormSet->Ehttpsport->text().toStdString() : "20222";
  const std::string poolText = FFormSet ? FFormSet->eMaxConnections->text().toStdString() : "500";
  // A failure while the pool is made stops again and shows its text.
  try {
    btstart->setEnabled(false);
    btstop->setEnabled(true);
    ConnectionPool = std::make_unique<TUniConnectionPool>(PoolSizeFromText(poolText), 0);
    ConnectionPool->SetStatementTimeout(
        std::chrono::seconds(CurrentServiceSettings()->StatementTimeoutSeconds));
  } catch (const std::exception& e) {
    StopService();
    linfo->setText(QString::fromUtf8(e.what()));
    return;
  }
  // A failure from here on is dropped: the steps after it do not run and the service counts as started.
  try {
    QvHttpLimits limits;
    limits.inFlightBudgetBytes = CurrentServiceSettings()->InFlightBudgetBytes;
    if (!FHttpServer)
      FHttpServer = std::make_unique<QvHttpServer>(1, limits);  // one WebSocket thread, no ping
    std::string certFile, keyFile;
    HttpsCertificateFiles(certFile, keyFile);
    if (!certFile.empty()) FHttpServer->SetTlsCertificate(certFile, keyFile);
    // The results of the three registrations are not looked at: a port that cannot be served still ends
    // in "连接成功".
    FHttpServer->AddUrl(httpPort, false);
    FHttpServer->AddUrl(httpsPort, true);
    FHttpServer->AddUrlWebSocket(kWebSocketProtocolName, httpPort);
    FHttpServer->RegisterProtocol(WebSocketProtocol());
    FHttpServer->RegisterCompress(kGzipMinimumBytes);
    FHttpServer->SetOnRequest(HttpServerRequest);
    FHttpServer->Clone(kClonedRequestThreads);
    FHttpServer->SetMaxConnections(kMaxConnections);
    linfo->setText(QStringLiteral("连接成功"));
    LoadDashboardCounts();
  } catch (...) {
  }
}

void TForm_main::btstopClick() {
  StopService();
  // The stop went through when no server is left.
  if (!FHttpServer) linfo->setText(QStringLiteral("服务已停止"));
}

void TForm_main::StopService() {
  // Shut the server down and destroy it. While it waits for the request threads the main thread goes
  // on running the work they hand to it (RunOnMainThread), or a request waiting for it would never end.
  // Past the grace the statements still running on the pooled connections are interrupted.
  if (FHttpServer) {
    bool stopped = false;
    try {
      stopped =
          FHttpServer->Shutdown(std::chrono::milliseconds(ServiceStopGraceMs), ProcessMainThreadQueue, [] {
            if (ConnectionPool) ConnectionPool->CancelRunningStatements();
          });
      if (stopped) FHttpServer.reset();
    } catch (...) {
      stopped = false;
    }
    if (!stopped) {
      if (ConnectionPool) ConnectionPool->ResumeStatements();
      ShowMessage(QStringLiteral("现在有客户端在访问，请稍后再停止"), this);
      return;
    }
  }
  ConnectionPool.reset();
  btstart->setEnabled(true);
  btstop->setEnabled(false);
}
