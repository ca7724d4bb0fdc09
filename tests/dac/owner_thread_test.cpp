// A connection kept to one thread (the local database's, to the main thread): every open and statement on it
// from another thread ends the program with a message, in release builds too; its owner, and a connection
// without an owner from any thread, work as before.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "dac/Dac.h"
#include "dac/Query.h"
#include "dac/SqliteProvider.h"
#include "dac/Transaction.h"
#include "support/DbTestSupport.h"
#include "support/TestSupport.h"

namespace {

struct Use {
  const char* name;
  std::function<void(dac::Connection&)> run;
};

const Use kUses[] = {
    {"Open", [](dac::Connection& c) { c.Open(); }},
    {"Execute",
     [](dac::Connection& c) {
       dac::Params params;
       c.Execute("INSERT INTO vendor (VendorCode) VALUES ('V1')", params);
     }},
    {"Query::Open",
     [](dac::Connection& c) {
       dac::Query q(&c, "SELECT VendorCode FROM vendor");
       q.Open();
     }},
    {"Query::ExecSQL",
     [](dac::Connection& c) {
       dac::Query q(&c, "DELETE FROM vendor WHERE VendorCode = 'none'");
       q.ExecSQL();
     }},
    {"Transaction",
     [](dac::Connection& c) {
       dac::Transaction t(c);
       t.Commit();
     }},
    {"SqliteStatement",
     [](dac::Connection& c) {
       dac::SqliteStatement st(c, "SELECT 1 FROM vendor WHERE VendorCode = ?");
       st.BindText(1, "V1");
       st.Exists();
     }},
};

class OwnerThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = dir_.file("QvInOut.db");
    qvtest::CreateSchemaDatabase(file_);
  }
  // A connection kept to the calling thread, open unless the use is Open itself.
  std::unique_ptr<dac::Connection> Owned(const Use& use) {
    auto c = dac::CreateConnection("Provider Name=SQLite;Database=" + file_);
    c->SetOwnerThread(std::this_thread::get_id());
    if (std::string(use.name) != "Open") c->Open();
    return c;
  }

  qvtest::TempDir dir_;
  std::string file_;
};

TEST_F(OwnerThreadTest, TheOwnerUsesItsConnection) {
  for (const Use& use : kUses) {
    SCOPED_TRACE(use.name);
    auto c = Owned(use);
    EXPECT_NO_THROW(use.run(*c));
  }
}

TEST_F(OwnerThreadTest, AConnectionWithoutOwnerMovesBetweenThreads) {
  auto c = dac::CreateConnection("Provider Name=SQLite;Database=" + file_);
  std::thread([&] {
    for (const Use& use : kUses) {
      SCOPED_TRACE(use.name);
      EXPECT_NO_THROW(use.run(*c));
    }
  }).join();
  EXPECT_EQ(qvtest::QueryRows(c.get(), "SELECT VendorCode FROM vendor"), std::vector<std::string>{"V1"});
}

TEST_F(OwnerThreadTest, AnotherThreadEndsTheProgram) {
  for (const Use& use : kUses) {
    SCOPED_TRACE(use.name);
    auto c = Owned(use);
    EXPECT_DEATH(std::thread([&] { use.run(*c); }).join(),
                 "A SQLite connection kept to thread [0-9]+ was used from thread [0-9]+");
  }
}

}  // namespace
