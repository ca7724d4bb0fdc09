// The connection strings of the test database servers that the ctest fixture "DbServers" started
// (tests/support/db_servers.sh); a test run outside that fixture is skipped.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "dac/Dac.h"

namespace qvtest {

inline std::map<std::string, std::string> DbServers() {
  std::map<std::string, std::string> out;
  std::ifstream in(std::string(QV_BINARY_DIR) + "/dbservers/servers.env");
  std::string line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The value of key, or "" (the test then skips: the servers were not started for this run).
inline std::string DbServer(const std::string& key) {
  auto all = DbServers();
  auto it = all.find(key);
  return it == all.end() ? "" : it->second;
}

// Points unixODBC at the fixture's odbcinst.ini (before the first ODBC call of the process) and gives the
// name of PostgreSQL's ODBC driver there, or "" when the servers were not started.
inline std::string UseTestOdbcDriver() {
  const std::string folder = DbServer("ODBCSYSINI");
  if (folder.empty()) return "";
  setenv("ODBCSYSINI", folder.c_str(), 1);
  return DbServer("PG_ODBC_DRIVER");
}

// A database of its own on the fixture's PostgreSQL server for one test (tests run in parallel on one
// server), dropped with every session on it when the object goes. Empty when the servers were not started.
class PgTestDatabase {
 public:
  PgTestDatabase() {
    admin_ = DbServer("POSTGRES");
    if (admin_.empty()) return;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string tag = info ? std::string(info->test_suite_name()) + "." + info->name() : "db";
    name_ =
        "qv_" + std::to_string(std::hash<std::string>()(tag) % 100000000) + "_" + std::to_string(getpid());
    Admin("create database " + name_);
    const size_t at = admin_.find(";Database=");
    const size_t end = admin_.find(';', at + 1);
    connectionString_ = admin_.substr(0, at) + ";Database=" + name_ + admin_.substr(end);
  }
  ~PgTestDatabase() {
    if (!name_.empty()) {
      try {
        Admin("drop database if exists " + name_ + " with (force)");
      } catch (...) {
      }
    }
  }
  PgTestDatabase(const PgTestDatabase&) = delete;
  PgTestDatabase& operator=(const PgTestDatabase&) = delete;

  bool empty() const { return connectionString_.empty(); }
  const std::string& name() const { return name_; }
  // "Provider Name=PostgreSQL;Server=..;Port=..;Database=<this database>;User ID=..;Password=.."
  const std::string& connectionString() const { return connectionString_; }

 private:
  void Admin(const std::string& sql) {
    auto c = dac::CreateConnection(admin_);
    c->Open();
    dac::Params none;
    c->Execute(sql, none);
  }
  std::string admin_, name_, connectionString_;
};

}  // namespace qvtest

#define QV_REQUIRE_DB_SERVER(var, key)           \
  const std::string var = qvtest::DbServer(key); \
  if (var.empty()) GTEST_SKIP() << "test database servers not started (ctest fixture DbServers)"
