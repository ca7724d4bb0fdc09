/*
 * Puts a replacement `sum` aggregate on one SQLite connection. Each group's state lives on the
 * heap and is reached through a pointer kept in SQLite's aggregate context. SumStep runs once per
 * row and updates a 64-bit running total and an exact Decimal side by side. SumFinal picks the
 * result from the flags and frees the state. Installing registers the functions under the
 * built-in's name and argument count, so only that connection's statements use them.
 */
#include "shell/ExactSum.h"

#include <sqlite3.h>

#include "dac/SqliteProvider.h"
#include "platform/Decimal.h"

namespace {

// Both totals are kept: `integer` answers a group of integers only, while `exact` answers once
// `approx` is set.
struct SumState {
  bool any = false;
  bool approx = false;  // a value that is no integer was added: the result is REAL
  bool overflow = false;
  int64_t integer = 0;
  Decimal exact;
};

// The aggregate context holds only a pointer: the state is no plain memory that SQLite may zero.
SumState* State(sqlite3_context* ctx, bool create) {
  // With create false, a size of 0 asks for the context without allocating one, and gives null
  // when no step ever created it.
  auto** slot = static_cast<SumState**>(sqlite3_aggregate_context(ctx, create ? sizeof(SumState*) : 0));
  if (!slot) return nullptr;
  // The first non-NULL value of a group allocates the state; SumFinal frees it.
  if (!*slot && create) *slot = new SumState();
  return *slot;
}

void SumStep(sqlite3_context* ctx, int, sqlite3_value** argv) {
  // As the engine's sum: text that looks like a number becomes one first.
  const int type = sqlite3_value_numeric_type(argv[0]);
  if (type == SQLITE_NULL) return;
  SumState* s = State(ctx, true);
  if (!s) {
    sqlite3_result_error_nomem(ctx);
    return;
  }
  s->any = true;
  try {
    if (type == SQLITE_INTEGER) {
      const int64_t v = sqlite3_value_int64(argv[0]);
      // Once approx or overflow is set, the integer total is no longer read, so adding stops. For
      // example, INT64_MAX plus 1 sets overflow.
      if (!s->approx && !s->overflow && __builtin_add_overflow(s->integer, v, &s->integer))
        s->overflow = true;
      // Integers also go into the exact decimal, so a later REAL continues from the exact total: 1
      // then 0.1 gives 1.1.
      s->exact += Decimal(v);
    } else {
      s->approx = true;
      s->exact += Decimal::FromDouble15(sqlite3_value_double(argv[0]));
    }
  } catch (const std::exception& e) {
    sqlite3_result_error(ctx, e.what(), -1);
  }
}

void SumFinal(sqlite3_context* ctx) {
  SumState* s = State(ctx, false);
  if (!s) {
    // No state means no step got past the NULL check: an empty group or one of NULLs only gives
    // NULL.
    sqlite3_result_null(ctx);
    return;
  }
  if (!s->any) {
    sqlite3_result_null(ctx);
  } else if (!s->approx) {
    if (s->overflow)
      sqlite3_result_error(ctx, "integer overflow", -1);
    else
      sqlite3_result_int64(ctx, s->integer);
  } else {
    try {
      sqlite3_result_double(ctx, s->exact.ToDouble());
    } catch (const std::exception& e) {
      sqlite3_result_error(ctx, e.what(), -1);
    }
  }
  // SQLite frees only the pointer's slot, so the state is deleted here, and the slot is reset so
  // it no longer points at freed memory.
  delete s;
  *static_cast<SumState**>(sqlite3_aggregate_context(ctx, 0)) = nullptr;
}

}  // namespace

void InstallExactSum(dac::Connection& connection) {
  sqlite3* db = dac::SqliteHandle(connection);
  // A null handle (another provider or a closed connection) leaves the engine's own sum in place.
  if (!db) return;
  const int rc = sqlite3_create_function_v2(db, "sum", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                            nullptr, SumStep, SumFinal, nullptr);
  if (rc != SQLITE_OK) throw dac::DacError(sqlite3_errmsg(db));
}
