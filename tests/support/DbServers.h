// The connection strings of the test database servers that the ctest fixture "DbServers" started
// (tests/support/db_servers.sh); a test run outside that fixture is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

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

}  // namespace qvtest

#define QV_REQUIRE_DB_SERVER(var, key)           \
  const std::string var = qvtest::DbServer(key); \
  if (var.empty()) GTEST_SKIP() << "test database servers not started (ctest fixture DbServers)"
