// The program state the scanning routes run on: a temporary program folder with the local database, the
// data module on it, the settings form, the local scan store handed to the service, a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DbTestSupport.h"
#include "TestSupport.h"
#include "core/CommonRoutines.h"
#include "core/ProgramState.h"
#include "platform/MainThread.h"
#include "service/Kw_ServerFunctions.h"
#include "service/ScanStore.h"
#include "shell/LocalScanStore.h"
#include "shell/UFormset.h"
#include "shell/Udb.h"
#include "shell/Unitmain.h"

namespace qvtest {

inline const char* const kUploadDone = "{\"code\":1,\"msg\":\"上传完成\"}";
inline const LocalDateTime kScanNow{2026, 12, 14, 12, 34, 56, 789};

class ScanStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitMainThread();
    SetLocalClockForTesting([] { return kScanNow; });
    setenv("QV_EXE_DIR", dir.path().c_str(), 1);
    ExeDir = dir.path();
    ApiRootPath = "/QVAPI";
    CreateSchemaDatabase(dir.file("DB/QvInOut.db"));
    conn = dac::CreateConnection(TForm_main::LocalConnectionString(dir.file("DB/QvInOut.db")));
    conn->Open();
    DataMdl = new TDataMdl(conn.get());
    FFormSet = new TFFormSet();
    SetScanStore(&store);
  }
  void TearDown() override {
    SetScanStore(nullptr);
    delete FFormSet;
    FFormSet = nullptr;
    delete DataMdl;
    DataMdl = nullptr;
    conn.reset();
    SetLocalClockForTesting({});
    unsetenv("QV_EXE_DIR");
    ExeDir.clear();
  }

  void Exec(const std::string& sql) { ExecSql(conn.get(), sql); }
  std::vector<std::string> Rows(const std::string& sql) { return QueryRows(conn.get(), sql); }

  TempDir dir;
  std::unique_ptr<dac::Connection> conn;
  LocalScanStore store;
};

}  // namespace qvtest
