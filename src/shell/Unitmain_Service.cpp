// Starting and stopping the request service from the main window: the steps of the start
// and the stop in their fixed order, with their failure rules.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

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
#include "service/ZelLog.h"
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

namespace {

// What one start could not do, in the operator's words, each once, in the order met.
class StartFailures {
 public:
  void Add(const std::string& text) {
    if (std::find(texts_.begin(), texts_.end(), text) == texts_.end()) texts_.push_back(text);
  }
  void AddPort(const char* kind, const std::string& portText, const std::string& reason) {
    Add(std::string(kind) + (portText.empty() ? "" : " " + portText) + " 无法使用：" + reason);
  }
  bool Empty() const { return texts_.empty(); }
  std::string Text() const {
    std::string out;
    for (const auto& t : texts_) out += (out.empty() ? "" : "；") + t;
    return out;
  }

 private:
  std::vector<std::string> texts_;
};

std::string WhatFailed(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "未知错误";
  }
}

}  // namespace

void TForm_main::btstartClick() {
  // Written here, on the main thread, before any request thread exists.
  ApiRootPath = "/QVAPI";
  static LocalScanStore localScanStore;
  SetScanStore(&localScanStore);
  // Read once for the whole start: the settings form holds them while the program runs.
  const ServiceStartSettings settings =
      FFormSet ? FFormSet->ServiceStart() : ReadServiceStartSettings(IniFile(ExeDir + "QvSys.ini"));
  // A failure while the pool is made stops again and shows its text.
  try {
    btstart->setEnabled(false);
    btstop->setEnabled(true);
    ConnectionPool = std::make_unique<TUniConnectionPool>(PoolSizeFromText(settings.PoolSize), 0);
    ConnectionPool->SetStatementTimeout(
        std::chrono::seconds(CurrentServiceSettings()->StatementTimeoutSeconds));
  } catch (const std::exception& e) {
    StopService();
    linfo->setText(QString::fromUtf8(e.what()));
    return;
  }
  // From here on the service counts as started whatever fails, so that 停止服务 and a second start work
  // once the operator has mended the cause; the status text and the day log say what failed.
  StartFailures failures;
  try {
    QvHttpLimits limits;
    limits.inFlightBudgetBytes = CurrentServiceSettings()->InFlightBudgetBytes;
    if (!FHttpServer)
      FHttpServer = std::make_unique<QvHttpServer>(1, limits);  // one WebSocket thread, no ping
    std::string certFile, keyFile, reason;
    HttpsCertificateFiles(certFile, keyFile);
    bool https = false;
    if (!certFile.empty()) {
      https = FHttpServer->SetTlsCertificate(certFile, keyFile, &reason);
      if (!https) failures.Add("HTTPS 证书无法加载：" + reason);
    }
    if (!FHttpServer->AddUrl(settings.HttpPort, false, &reason))
      failures.AddPort("端口", settings.HttpPort, reason);
    // Without a certificate in the deployment settings the HTTPS port is not served, by choice.
    if (https && !FHttpServer->AddUrl(settings.HttpsPort, true, &reason))
      failures.AddPort("HTTPS 端口", settings.HttpsPort, reason);
    if (!FHttpServer->AddUrlWebSocket(kWebSocketProtocolName, settings.HttpPort, &reason))
      failures.AddPort("端口", settings.HttpPort, reason);
    FHttpServer->RegisterProtocol(WebSocketProtocol());
    FHttpServer->RegisterCompress(kGzipMinimumBytes);
    FHttpServer->SetOnRequest(HttpServerRequest);
    FHttpServer->Clone(kClonedRequestThreads);
    FHttpServer->SetMaxConnections(kMaxConnections);
  } catch (...) {
    failures.Add("服务无法启动：" + WhatFailed(std::current_exception()));
  }
  // The local database's own error stays in view: without it the dashboard has nothing to show.
  StartFailures shown;
  if (!localDatabaseError_.empty()) {
    shown.Add(localDatabaseError_);
  } else {
    try {
      LoadDashboardCounts();
    } catch (...) {
      failures.Add("看板数据无法读取：" + WhatFailed(std::current_exception()));
    }
  }
  if (!failures.Empty()) {
    shown.Add(failures.Text());
    const std::string logged = WriteZelLog("开启服务", failures.Text());
    if (logged != "OK") std::fprintf(stderr, "qvserver: %s\n", logged.c_str());
  }
  linfo->setText(shown.Empty() ? QStringLiteral("连接成功") : QString::fromStdString(shown.Text()));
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
