// Helpers for tests that work on a database through the data-access layer.
#pragma once

#include <string>
#include <vector>

#include "dac/Dac.h"
#include "dac/Query.h"

namespace qvtest {

// The text of the DacError that f throws, or "<no DacError>".
template <typename F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const dac::DacError& e) {
    return e.what();
  }
  return "<no DacError>";
}

inline void ExecSql(dac::Connection* conn, const std::string& sql) {
  dac::Query q(conn);
  q.SetSQL(sql);
  q.ExecSQL();
}

// The rows of a query, each row's values as text joined by '|'.
inline std::vector<std::string> QueryRows(dac::Connection* conn, const std::string& sql) {
  dac::Query q(conn);
  q.SetSQL(sql);
  q.Open();
  std::vector<std::string> out;
  for (const auto& row : q.Data().rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) line += (i ? "|" : "") + row[i].AsString();
    out.push_back(line);
  }
  return out;
}

}  // namespace qvtest
