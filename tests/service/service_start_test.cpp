// Start and stop of the request service from the main window: the buttons, the status texts, the pool
// slot, ports and certificates that cannot be served and what the status text and the day log say of them,
// the settings without a settings form, a missing local database, a stop that fails while a client is
// served, a stop that goes on serving RunOnMainThread, HTTPS from the deployment settings, and the named
// connections.
#include <gtest/gtest.h>

#include <QApplication>
#include <future>
#include <thread>

#include "HttpTestClient.h"
#include "app/ProgramObjects.h"
#include "core/JsonText.h"
#include "core/ProgramState.h"
#include "platform/MainThread.h"
#include "service/ApiReply.h"
#include "service/UniConPool.h"
#include "service/Vx_ServerFunctions.h"
#include "shell/Dialogs.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace {

// Each test builds the whole program on a fresh folder with its own ini files, free ports and, by
// default, a local database. Subclasses change poolText_, withDatabase_ or deployText_ in their
// constructor, which runs before SetUp writes the files.
class ServiceStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called first, before any program object exists.
    InitMainThread();
    folder_ = dir_.path();
    if (withDatabase_) qvtest::CreateSchemaDatabase(folder_ + "DB/QvInOut.db");
    httpPort_ = qvtest::FreePort();
    httpsPort_ = qvtest::FreePort();
    // MaxConnections is written as text, so a subclass can put a value there that is not a number.
    qvtest::WriteFile(folder_ + "QvSys.ini", "[Sys]\r\nhttpport=" + std::to_string(httpPort_) +
                                                 "\r\nhttpsport=" + std::to_string(httpsPort_) +
                                                 "\r\nMaxConnections=" + poolText_ + "\r\n");
    qvtest::WriteFile(folder_ + "QvDeploy.ini", deployText_);
    qvtest::WriteFile(folder_ + "wwwroot/index.html", "<p>home</p>");
    setenv("QV_EXE_DIR", folder_.c_str(), 1);
    // Every dialog text is recorded and answered with false, so no test waits on a dialog. An
    // empty dialogs_ shows that nothing was asked.
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      dialogs_.push_back(r.text.toStdString());
      return false;
    });
    // Built last, after the files and the environment variable it reads are in place.
    objects_ = std::make_unique<ProgramObjects>(ProgramObjectsOptions{.loginDialog = false});
  }
  void TearDown() override {
    SetApiRouteHandlerForTesting("/sql", nullptr);
    // Stops a service the test left running, so ports and pool are released before the program
    // objects are destroyed.
    if (Form_main && Form_main->btstop->isEnabled()) Form_main->btstopClick();
    objects_.reset();
    SetDialogHandlerForTesting({});
    unsetenv("QV_EXE_DIR");
  }
  // Today's day log of the program folder.
  std::string DayLog() {
    // rfind with position 0 matches only at the start, making this a prefix test. The first file
    // of the first Log folder is returned, since a test folder holds one day's log.
    for (const auto& day : std::filesystem::directory_iterator(folder_))
      if (day.path().filename().string().rfind("Log", 0) == 0)
        for (const auto& f : std::filesystem::directory_iterator(day.path()))
          return qvtest::ReadFile(f.path().string());
    return "";
  }
  bool HttpsServed() {
    // Needs a server to exist. It is true when any of its listeners serves HTTPS.
    for (auto& l : Form_main->FHttpServer->Listeners())
      if (l.https) return true;
    return false;
  }

  std::unique_ptr<ProgramObjects> objects_;
  qvtest::TempDir dir_;
  std::string folder_;
  uint16_t httpPort_ = 0, httpsPort_ = 0;
  std::string poolText_ = "800";
  bool withDatabase_ = true;
  // Only named connections, with no [Server] or [Https] section, so the tests see no HTTPS and a
  // 300-second statement limit.
  std::string deployText_ =
      "[NamedConnections]\r\ndefault=Provider Name=SQLite;Database=x.db\r\nerp=Provider Name=MySQL\r\n";
  std::vector<std::string> dialogs_;
};

TEST_F(ServiceStartTest, StartConnectsAndServes) {
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("       服务未启动"));
  Form_main->btstartClick();
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("连接成功"));
  EXPECT_FALSE(Form_main->btstart->isEnabled());
  EXPECT_TRUE(Form_main->btstop->isEnabled());
  EXPECT_EQ(ApiRootPath, "/QVAPI");
  ASSERT_TRUE(ConnectionPool);
  // The pool size is the MaxConnections value from QvSys.ini.
  EXPECT_EQ(ConnectionPool->MaxCacheSize(), 800);
  EXPECT_EQ(ConnectionPool->MinCacheSize(), 0);
  ASSERT_TRUE(Form_main->FHttpServer);
  EXPECT_EQ(Form_main->FHttpServer->RequestThreadCount(), 101);
  EXPECT_EQ(Form_main->FHttpServer->Limits().inFlightBudgetBytes, 512ull * 1024 * 1024);
  EXPECT_FALSE(HttpsServed());  // no certificate in the deployment settings
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200);
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/").body, "<p>home</p>");
  // The same port accepts a WebSocket, which echoes the text it receives.
  qvtest::WsClient ws(httpPort_);
  ws.Send("hello");
  EXPECT_EQ(ws.Read().first, "hello");
  ws.Close();
  // A stop releases both the server and the pool and resets both buttons.
  Form_main->btstopClick();
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("服务已停止"));
  EXPECT_TRUE(Form_main->btstart->isEnabled());
  EXPECT_FALSE(Form_main->btstop->isEnabled());
  EXPECT_FALSE(Form_main->FHttpServer);
  EXPECT_FALSE(ConnectionPool);
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(ServiceStartTest, StopAndStartAgainMakeAFreshServerAndPool) {
  for (int round = 0; round < 3; ++round) {
    Form_main->btstartClick();
    ASSERT_TRUE(Form_main->FHttpServer);
    ASSERT_TRUE(ConnectionPool);
    EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200) << round;
    Form_main->btstopClick();
    EXPECT_FALSE(Form_main->FHttpServer);
    EXPECT_FALSE(ConnectionPool);
    // Connecting throws once nothing listens. This shows each stop closed the port and each start
    // opened it again.
    EXPECT_THROW(qvtest::HttpConnection c(httpPort_), std::runtime_error) << round;  // nobody listens
  }
}

class ServiceStartPoolTextTest : public ServiceStartTest {
 protected:
  ServiceStartPoolTextTest() { poolText_ = "abc"; }
};

TEST_F(ServiceStartPoolTextTest, APoolSizeThatIsNoWholeNumberGives500) {
  Form_main->btstartClick();
  ASSERT_TRUE(ConnectionPool);
  EXPECT_EQ(ConnectionPool->MaxCacheSize(), 500);
  Form_main->btstopClick();
  // From the second start on, the settings form's field is set directly.
  FFormSet->eMaxConnections->setText("0");
  Form_main->btstartClick();
  EXPECT_EQ(ConnectionPool->MaxCacheSize(), 20);  // the pool reads 0 as 20
  Form_main->btstopClick();
  // Empty text falls back to 500, as the non-numeric ini text did.
  FFormSet->eMaxConnections->setText("");
  Form_main->btstartClick();
  EXPECT_EQ(ConnectionPool->MaxCacheSize(), 500);
}

// A port that cannot be served is named in the status text and the day log with its reason; the service
// counts as started, so that a stop and a second start serve it once the port is free.
TEST_F(ServiceStartTest, APortThatCannotBeServedIsShownWithItsReasonAndServedAtTheNextStart) {
  qvtest::HeldPort held;
  const std::string port = std::to_string(held.port());
  const struct {
    std::string text, shown;
  } cases[] = {{port, "端口 " + port + " 无法使用：地址已被占用"},
               {"20a21", "端口 20a21 无法使用：不是有效的端口号"},
               {"", "端口 无法使用：不是有效的端口号"}};
  for (const auto& c : cases) {
    FFormSet->Ehttpport->setText(QString::fromStdString(c.text));
    Form_main->btstartClick();
    EXPECT_EQ(Form_main->linfo->text().toStdString(), c.shown);
    // No listener at all, yet the buttons show a running service, so the stop below is allowed.
    EXPECT_TRUE(Form_main->FHttpServer->Listeners().empty()) << c.text;
    EXPECT_FALSE(Form_main->btstart->isEnabled());
    EXPECT_TRUE(Form_main->btstop->isEnabled());
    EXPECT_NE(DayLog().find("开启服务----" + c.shown + "\r\n"), std::string::npos) << DayLog();
    Form_main->btstopClick();
    EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("服务已停止"));
  }
  // Once the port is free, the same settings start normally.
  held.Release();
  FFormSet->Ehttpport->setText(QString::fromStdString(port));
  Form_main->btstartClick();
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("连接成功"));
  EXPECT_EQ(qvtest::HttpRequest(held.port(), "GET", "/QVAPI/getservernowtime").status, 200);
  EXPECT_TRUE(dialogs_.empty());
}

// Without a settings form the start reads the ports and the pool size of QvSys.ini.
TEST_F(ServiceStartTest, WithoutTheSettingsFormTheStartReadsQvSysIni) {
  // FFormSet is a global. Nulling it for the start makes the start read QvSys.ini, and it is put
  // back at once so TearDown finds the form.
  TFFormSet* form = FFormSet;
  FFormSet = nullptr;
  Form_main->btstartClick();
  FFormSet = form;
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("连接成功"));
  ASSERT_TRUE(ConnectionPool);
  EXPECT_EQ(ConnectionPool->MaxCacheSize(), 800);
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200);
}

class ServiceStartNoDatabaseTest : public ServiceStartTest {
 protected:
  ServiceStartNoDatabaseTest() { withDatabase_ = false; }
};

// The service serves without the local database, and the status text keeps the database's error.
TEST_F(ServiceStartNoDatabaseTest, TheDatabaseErrorStaysShown) {
  // The local database failed to open during setup, and its error replaced the initial status
  // text.
  ASSERT_FALSE(Form_main->UniConnection && Form_main->UniConnection->Connected());
  const QString error = Form_main->linfo->text();
  ASSERT_NE(error, QStringLiteral("       服务未启动"));
  Form_main->btstartClick();
  // A start leaves that error text in place instead of the success text, on a second start too.
  EXPECT_EQ(Form_main->linfo->text(), error);
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200);
  Form_main->btstopClick();
  Form_main->btstartClick();
  EXPECT_EQ(Form_main->linfo->text(), error);
}

std::atomic<bool> g_release{false};
std::atomic<bool> g_entered{false};

// Sets g_entered once the request is inside the handler, then holds it until g_release, polling
// every 5 ms. This keeps a client in service throughout the first stop.
int Blocking(THttpServerRequest& ctx, RequestParams&) {
  g_entered = true;
  while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return WriteReplyText(ctx, "done");
}

TEST_F(ServiceStartTest, AStopThatFailsLeavesTheServiceRunning) {
  g_release = false;
  g_entered = false;
  SetApiRouteHandlerForTesting("/sql", Blocking);
  // Set before the start. The stop below must give up while Blocking still holds the request.
  Form_main->ServiceStopGraceMs = 300;
  Form_main->btstartClick();
  auto reply =
      std::async(std::launch::async, [&] { return qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/sql"); });
  while (!g_entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Form_main->btstopClick();
  // Exactly one dialog appears, with the fixed text. Status, buttons, pool and server all stay as
  // they were after the start, and new requests are still served.
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0], "现在有客户端在访问，请稍后再停止");
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("连接成功"));
  EXPECT_FALSE(Form_main->btstart->isEnabled());
  EXPECT_TRUE(Form_main->btstop->isEnabled());
  EXPECT_TRUE(ConnectionPool);
  ASSERT_TRUE(Form_main->FHttpServer);
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200);
  g_release = true;
  // Once released, the held request completes. The second stop then succeeds without another
  // dialog.
  EXPECT_EQ(reply.get().body, "done");
  Form_main->btstopClick();
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("服务已停止"));
  EXPECT_EQ(dialogs_.size(), 1u);
}

std::atomic<bool> g_waiting{false};

int NeedsTheMainThread(THttpServerRequest& ctx, RequestParams&) {
  g_waiting = true;
  // Asks the main thread for something once the stop has begun (and waits on the main thread).
  while (!Form_main->FHttpServer->Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string where;
  // The reply says whether the lambda ran on the main thread.
  RunOnMainThread([&] { where = IsMainThread() ? "main" : "?"; });
  return WriteReplyText(ctx, where);
}

TEST_F(ServiceStartTest, StoppingServesRunOnMainThread) {
  g_waiting = false;
  SetApiRouteHandlerForTesting("/sql", NeedsTheMainThread);
  Form_main->btstartClick();
  auto reply =
      std::async(std::launch::async, [&] { return qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/sql"); });
  while (!g_waiting.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  Form_main->btstopClick();  // waits on the main thread while the request runs
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("服务已停止"));
  // "main" shows the stop ran main-thread work while waiting. Otherwise the stop and the request
  // would each wait on the other.
  EXPECT_EQ(reply.get().body, "main");
  EXPECT_TRUE(dialogs_.empty());
}

TEST_F(ServiceStartTest, TheStatementTimeLimitIs300SecondsUnlessTheDeploySettingsSayOtherwise) {
  Form_main->btstartClick();
  ASSERT_TRUE(ConnectionPool);
  // The 300-second default applies when the deploy settings give no StatementTimeoutSeconds.
  EXPECT_EQ(ConnectionPool->StatementTimeout(), std::chrono::seconds(300));
}

class ServiceStartStatementTest : public ServiceStartTest {
 protected:
  ServiceStartStatementTest() {
    deployText_ =
        "[NamedConnections]\r\ndefault=Provider Name=SQLite;Database=DB/QvInOut.db\r\n[Server]\r\n"
        "StatementTimeoutSeconds=0\r\n";
  }
  void TearDown() override {
    ServiceStartTest::TearDown();
    // Sets NeedSignature back to true, after the base TearDown, because the test below turns it
    // off.
    NeedSignature = true;
  }
};

TEST_F(ServiceStartStatementTest, AStopPastItsGraceInterruptsTheRunningStatementAndSucceeds) {
  // Turned off so the unsigned /sql request reaches its handler.
  NeedSignature = false;
  Form_main->ServiceStopGraceMs = 200;
  Form_main->btstartClick();
  ASSERT_TRUE(ConnectionPool);
  EXPECT_EQ(ConnectionPool->StatementTimeout(), std::chrono::seconds(0));
  // A JSON array of two statements. The first is a recursive count with no end condition, so it
  // runs until interrupted; the second must then be refused.
  const std::string batch =
      "[\"WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c\",\"select "
      "1\"]";
  auto reply = std::async(std::launch::async, [&] {
    return qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/sql?sql=" + qvtest::PercentEncode(batch));
  });
  // Waits until the first statement is running in the pool.
  while (ConnectionPool->RunningStatementCount() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The stop passes its 200 ms grace while the statement still runs. It interrupts the statement
  // and succeeds: no dialog, a stopped status, and no pool.
  Form_main->btstopClick();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_EQ(Form_main->linfo->text(), QStringLiteral("服务已停止"));
  EXPECT_FALSE(ConnectionPool);
  // The running statement was interrupted and the one after it refused.
  const std::string body = reply.get().body;
  // Results are keyed by 1-based statement position. The first begins with the interruption
  // message.
  EXPECT_EQ(body.rfind("{\"1\":{\"code\":-1,\"msg\":\"interrupted", 0), 0u) << body;
  EXPECT_NE(body.find("\"2\":{\"code\":-1,\"msg\":\"" + JsonEscapeAscii(kServiceStoppingText)),
            std::string::npos)
      << body;
}

class ServiceStartBudgetTest : public ServiceStartTest {
 protected:
  ServiceStartBudgetTest() { deployText_ += "[Server]\r\nInFlightBudgetMiB=1\r\n"; }
};

TEST_F(ServiceStartBudgetTest, ABodyPastTheConfiguredBudgetIsAnswered503) {
  Form_main->btstartClick();
  ASSERT_TRUE(Form_main->FHttpServer);
  EXPECT_EQ(Form_main->FHttpServer->Limits().inFlightBudgetBytes, 1024u * 1024);
  // Refused from its header, before any byte of the body is sent.
  qvtest::HttpConnection c(httpPort_);
  // A Content-Length one byte over 1 MiB (1048576 + 1), with no body sent. The server answers 503
  // from the header alone and closes the connection.
  c.SendRaw("POST /QVAPI/getservernowtime HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\n");
  const qvtest::HttpReply refused = c.ReadReply();
  EXPECT_EQ(refused.status, 503);
  EXPECT_TRUE(refused.closed);
  // A 1000-byte body fits within the budget and is served.
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "POST", "/QVAPI/getservernowtime", std::string(1000, 'x')).status,
            200);
}

class ServiceStartHttpsTest : public ServiceStartTest {
 protected:
  void SetUp() override {
    // The certificate and key are made before the base SetUp writes QvDeploy.ini, because
    // deployText_ must hold their paths by then. The certificate path is relative and the key path
    // absolute, so both forms are covered.
    std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + dir_.path() +
                      "tls/key.pem -out " + dir_.path() +
                      "tls/cert.pem -days 2 -subj /CN=localhost >/dev/null 2>&1";
    std::filesystem::create_directories(dir_.path() + "tls");
    if (!qvtest::HaveTool("openssl")) GTEST_SKIP() << "openssl is not installed";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    deployText_ += "[Https]\r\nCertFile=tls/cert.pem\r\nKeyFile=" + dir_.path() + "tls/key.pem\r\n";
    ServiceStartTest::SetUp();
  }
};

TEST_F(ServiceStartHttpsTest, TheCertificateOfTheDeploySettingsServesHttps) {
  std::string cert, key;
  // Both paths come back absolute: the relative one is joined to the program folder, and the
  // absolute one is kept.
  TForm_main::HttpsCertificateFiles(cert, key);
  EXPECT_EQ(cert, folder_ + "tls/cert.pem");  // relative to the program folder
  EXPECT_EQ(key, folder_ + "tls/key.pem");
  Form_main->btstartClick();
  ASSERT_TRUE(HttpsServed());
  // The HTTPS port speaks TLS: a plain request there gets no HTTP reply.
  qvtest::HttpConnection c(httpsPort_, std::chrono::milliseconds(2000));
  c.SendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(c.ReadReply().status, 200);
  std::string out = folder_ + "curl.out";
  // -k accepts the self-signed certificate, -s keeps curl quiet and -o writes the body to a file.
  std::string cmd =
      "curl -sk -o " + out + " https://127.0.0.1:" + std::to_string(httpsPort_) + "/QVAPI/getservernowtime";
  if (!qvtest::HaveTool("curl")) GTEST_SKIP() << "curl is not installed";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // 19 characters is the length of the server time text.
  EXPECT_EQ(qvtest::ReadFile(out).size(), 19u);
}

TEST_F(ServiceStartHttpsTest, AnHttpsPortThatIsHeldIsShownWithItsReason) {
  qvtest::HeldPort held;
  const std::string port = std::to_string(held.port());
  FFormSet->Ehttpsport->setText(QString::fromStdString(port));
  Form_main->btstartClick();
  // The shown text marks the port as the HTTPS one. Plain HTTP is still served on its own port.
  const std::string shown = "HTTPS 端口 " + port + " 无法使用：地址已被占用";
  EXPECT_EQ(Form_main->linfo->text().toStdString(), shown);
  EXPECT_FALSE(HttpsServed());
  EXPECT_NE(DayLog().find("开启服务----" + shown), std::string::npos) << DayLog();
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200);
}

class ServiceStartBadCertificateTest : public ServiceStartTest {
 protected:
  void SetUp() override {
    // Plain text where PEM data is expected, under the same relative and program-folder paths the
    // start resolves.
    qvtest::WriteFile(dir_.path() + "tls/cert.pem", "not a certificate\n");
    qvtest::WriteFile(dir_.path() + "tls/key.pem", "not a key\n");
    deployText_ += "[Https]\r\nCertFile=tls/cert.pem\r\nKeyFile=tls/key.pem\r\n";
    ServiceStartTest::SetUp();
  }
};

// A certificate that does not load is shown with the library's reason; plain HTTP is served all the same.
TEST_F(ServiceStartBadCertificateTest, ACertificateThatIsNotPemIsShownWithItsReason) {
  Form_main->btstartClick();
  const std::string shown = Form_main->linfo->text().toStdString();
  // The text starts with a fixed prefix and the certificate's full path, followed by the library's
  // message.
  EXPECT_EQ(shown.rfind("HTTPS 证书无法加载：" + folder_ + "tls/cert.pem: ", 0), 0u) << shown;
  EXPECT_NE(shown.find("PEM"), std::string::npos) << shown;  // the library's reason
  EXPECT_FALSE(HttpsServed());
  EXPECT_NE(DayLog().find("开启服务----" + shown), std::string::npos) << DayLog();
  // The service still counts as started, so it can be stopped.
  EXPECT_TRUE(Form_main->btstop->isEnabled());
  EXPECT_EQ(qvtest::HttpRequest(httpPort_, "GET", "/QVAPI/getservernowtime").status, 200);
}

TEST_F(ServiceStartTest, NamedConnectionsComeFromTheDeploySettings) {
  // Read when the program objects are built, without a start. Names match without regard to case,
  // and an unknown name gives empty text.
  EXPECT_EQ(NamedConnections.Value("DEFAULT"), "Provider Name=SQLite;Database=x.db");
  EXPECT_EQ(NamedConnections.Value("erp"), "Provider Name=MySQL");
  EXPECT_EQ(NamedConnections.Value("none"), "");
}

}  // namespace
