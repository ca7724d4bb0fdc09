// The program's long-lived objects (main window, settings form, data module, login dialog) on a temporary
// program folder with a fresh local database, a fake cloud service on loopback, recorded message boxes
// and a fixed local clock. The real timers are stopped: tests drive the tick handlers themselves.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FakeCloudServer.h"
#include "TestSupport.h"
#include "app/ProgramObjects.h"
#include "core/CommonRoutines.h"
#include "platform/MainThread.h"
#include "shell/CloudClient.h"
#include "shell/Dialogs.h"
#include "shell/LoginCredentials.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"
#include "shell/login.h"

namespace qvtest {

// 2026-12-14 12:34:56.789 on the local clock.
inline constexpr LocalDateTime kClockStart{2026, 12, 14, 12, 34, 56, 789};
inline constexpr char kClockStartMark[] = "1797222896789";

class CloudTest : public ::testing::Test {
 protected:
  // A settings file with the cloud switch on or off; written before the objects are made.
  virtual std::string SettingsText() { return "[Sys]\r\nCloudServiceHost=127.0.0.1\r\n"; }

  void SetUp() override {
    setenv("QV_EXE_DIR", dir_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_.path() + "config").c_str(), 1);
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    CreateSchemaDatabase(DbPath());
    WriteFile(dir_.file("QvSys.ini"), SettingsText());
    InitMainThread();
    SetClock(kClockStart);
    SetLocalClockForTesting([this] {
      std::lock_guard lock(clockMutex_);
      return clock_;
    });
    SetDialogHandlerForTesting([this](const DialogRequest& r) {
      boxes_.push_back(r);
      return answerYes_;
    });
    server_ = std::make_unique<FakeCloudServer>([](const FakeRequest&) {
      return FakeReply{200, "{\"code\":\"-1\"}"};
    });
    cloud::SetCloudPortForTesting(server_->port());
    // The login dialog is made by the test, after it has written InOut.ini.
    objects_ =
        std::make_unique<ProgramObjects>(ProgramObjectsOptions{.runTimers = false, .loginDialog = false});
  }

  void TearDown() override {
    WaitForRuns();
    delete flogin;
    flogin = nullptr;
    objects_.reset();
    SetDialogHandlerForTesting({});
    SetLocalClockForTesting({});
    cloud::SetCloudPortForTesting(0);
    server_.reset();
  }

  // The login dialog, made after the test has written InOut.ini.
  Tflogin& MakeLogin() {
    delete flogin;
    flogin = Form_main->NewLoginDialog();
    return *flogin;
  }

  void LogIn(const QString& usercode = "u1", const QString& username = QStringLiteral("张三")) {
    Form_main->IsLogin = "1";
    Form_main->UserCode = usercode;
    Form_main->loginusername = username;
    Form_main->mastermobile = "13800000001";
    Form_main->submobile = "13800000002";
  }

  // Answers by operation; an operation not named gets {"code":"-1"}.
  static FakeCloudServer::Handler Replies(std::map<std::string, std::string> byOperation) {
    return [byOperation](const FakeRequest& r) {
      auto it = byOperation.find(r.Operation());
      return FakeReply{200, it == byOperation.end() ? "{\"code\":\"-1\"}" : it->second};
    };
  }

  void SetClock(const LocalDateTime& t) {
    std::lock_guard lock(clockMutex_);
    clock_ = t;
  }

  // Waits, serving the main thread, until every cloud run has ended.
  static void WaitForRuns() {
    ASSERT_TRUE(QTest::qWaitFor([] { return cloud::ActiveCloudRuns() == 0; }, 60000));
    QCoreApplication::processEvents();
  }

  std::string DbPath() const { return dir_.file("DB/QvInOut.db"); }
  std::string ExeFile(const std::string& name) const { return dir_.file(name); }

  // Statements and queries on a connection of the test's own to the same file.
  void Exec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DbPath().c_str(), &db), SQLITE_OK);
    char* err = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg << " in " << sql;
  }

  std::vector<std::vector<std::string>> Rows(const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_open(DbPath().c_str(), &db);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          auto* text = sqlite3_column_text(st, i);
          row.push_back(text ? reinterpret_cast<const char*>(text) : "<null>");
        }
        rows.push_back(row);
      }
    } else {
      ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
  }

  std::string Mark(const std::string& name) {
    auto rows = Rows("select LastSyncTime from SyncTime where SyncName = '" + name + "'");
    return rows.empty() ? "<no row>" : rows[0][0];
  }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> texts;
    for (const auto& b : boxes_) texts.push_back(b.text);
    return texts;
  }

  TempDir dir_;
  std::unique_ptr<FakeCloudServer> server_;
  std::unique_ptr<ProgramObjects> objects_;
  std::vector<DialogRequest> boxes_;
  bool answerYes_ = true;
  std::mutex clockMutex_;
  LocalDateTime clock_;
};

}  // namespace qvtest
