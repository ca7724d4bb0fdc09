// The SQL routes of the API. "/sql" runs a JSON array of statement texts on a named connection borrowed
// from the pool and answers one envelope per statement under the members "1", "2", ...
#pragma once

#include <rapidjson/document.h>

#include <string>

#include "dac/Dac.h"
#include "service/HttpRequestContext.h"
#include "service/RequestBudget.h"

// "/sql".
int HandleSqlBatch(THttpServerRequest& ctx, RequestParams& params);

// The text of one element of a client's JSON array (or member of its object): a string's content, a
// number's digits, true/false/null their words, "" for an object or an array.
using JsonValue = rapidjson::Value;
std::string JsonElementText(const JsonValue& value);

// The failure text of a request that finds every pooled connection lent (or no pool at all).
std::string PoolExhaustedText();

// The row guard of the SQL routes: each row fetched is charged to charge with the JSON text it will make,
// so that a result past the in-flight budget ends its statement as it arrives (dac::RowRefused), and
// kResultTooLargeText says why.
dac::Connection::RowGuard BudgetRowGuard(BudgetCharge& charge);
extern const char* const kResultTooLargeText;

// How "/sql" runs one statement: a write (first six characters "insert", "update" or "delete" after
// trimming) or a query, and whether it runs in a transaction of its own (the ";" rule).
bool SqlIsWrite(const std::string& statement);
bool SqlNeedsTransaction(const std::string& statement);

// A large reply (tens of MiB of rows and text per request) would otherwise be handed back to the kernel
// after each request by glibc (per-thread arenas dropped, the heap trimmed) and faulted in again by the next,
// which costs more than the query itself: one arena, blocks up to 32 MiB from the heap, and up to 128 MiB
// of freed memory kept. Called once at program start, before any thread.
void KeepHeapForLargeReplies();
