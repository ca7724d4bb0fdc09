// The PostgreSQL provider of the data-access layer, on libpq.
//
// Connection string items (names without regard to case): Server (default localhost), Port (5432),
// Database, User ID, Password, Connection Timeout (seconds, default 15). They go to PQconnectdbParams as
// separate keywords, never pasted into a conninfo text; the session uses UTF-8 and DateStyle ISO.
//
// Execute(): a text without parameters is sent untouched with PQsendQuery, so every statement of it gives
// its result set or its count; with ":Name" parameters the text is cut into its statements and each runs
// with PQsendQueryParams, values bound as text ($1...) and converted by the server. A failure of a
// statement ends the run with the server's message; a lost connection is closed so the next Open
// reconnects. Commit() of a transaction an earlier statement broke rolls it back and fails.
// The statement time limit is the session's statement_timeout (given at the connection's start);
// CancelStatement() is PQcancel.
//
// Field types by the column's type:
//
// | PostgreSQL                 | field type (size)                                     |
// |----------------------------|-------------------------------------------------------|
// | int2 / int4 / int8         | ftSmallint / ftInteger / ftLargeint                   |
// | oid                        | ftLongWord                                            |
// | numeric(p,s)               | ftBCD (size s, precision p) when p <= 14 and s <= 4,  |
// |                            | else ftFMTBcd; numeric without (p,s) ftFMTBcd         |
// | float4, float8             | ftFloat                                               |
// | money                      | ftCurrency                                            |
// | bool                       | ftBoolean                                             |
// | date / time, timetz        | ftDate / ftTime                                       |
// | timestamp, timestamptz     | ftDateTime                                            |
// | bytea                      | ftBlob                                                |
// | uuid                       | ftGuid (38)                                           |
// | varchar(n) / char(n)       | ftWideString (n) / ftFixedWideChar (n)                |
// | text, varchar, json, other | ftWideMemo                                            |
#pragma once

#include <memory>

#include "dac/Dac.h"

namespace dac {

std::unique_ptr<Connection> CreatePostgresConnection(const ConnectionString& connectionString);

}  // namespace dac
