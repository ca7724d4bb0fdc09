// The MySQL/MariaDB provider of the data-access layer, on libmariadb.
//
// Connection string items (names without regard to case): Server (default localhost), Port (3306),
// Database, User ID, Password, Connection Timeout (seconds, default 15). The session uses utf8mb4 and
// allows several statements per text, each giving its result set or its count.
//
// Execute(): a text without parameters is sent untouched; rows are read unbuffered (mysql_use_result)
// straight into the result set, so the whole set is read by the call (the commercial layer's FetchAll and
// FetchRows have no counterpart). With ":Name" parameters the text is cut into its statements and each is
// prepared and executed with the values bound. A lost connection is closed, so the next Open reconnects.
// Zero dates ("0000-00-00") read as NULL.
// The statement time limit is the session's max_statement_time on MariaDB (max_execution_time, which holds
// for queries only, on MySQL); CancelStatement() sends KILL QUERY on a session of its own.
//
// Field types by the column's type (unsigned in brackets):
//
// | MySQL                          | field type (size)                                     |
// |--------------------------------|-------------------------------------------------------|
// | TINYINT / SMALLINT             | ftShortint (ftByte) / ftSmallint (ftWord)             |
// | MEDIUMINT, INT                 | ftInteger (ftLongWord)                                |
// | BIGINT                         | ftLargeint (ftLargeint)                               |
// | DECIMAL(p,s)                   | ftBCD (size s, precision p) when p <= 14 and s <= 4,  |
// |                                | else ftFMTBcd                                         |
// | FLOAT, DOUBLE                  | ftFloat                                               |
// | BIT(1) / BIT(n)                | ftBoolean / ftLargeint                                |
// | YEAR                           | ftWord                                                |
// | DATE / TIME / DATETIME, TS     | ftDate / ftTime / ftDateTime                          |
// | BINARY, VARBINARY, BLOB, GEOM  | ftBlob                                                |
// | VARCHAR(n), ENUM, SET / CHAR(n)| ftWideString (n) / ftFixedWideChar (n)                |
// | TEXT types, JSON               | ftWideMemo                                            |
#pragma once

#include <memory>

#include "dac/Dac.h"

namespace dac {

std::unique_ptr<Connection> CreateMySqlConnection(const ConnectionString& connectionString);

}  // namespace dac
