// An aggregate `sum` for the local connection that adds exactly. SQLite adds REAL values in binary floating
// point, so 10,000 amounts of 0.1 come to 1000.00000000016; the reports and the dashboard want 1000. This
// sum replaces the engine's on the one connection it is installed on, so the statements stay as written:
// NULLs are skipped (NULL when there is no value); integers add as 64-bit integers with an integer result
// (overflow is an error, as in the engine); a REAL counts as its 15-significant-digit text, text as the
// engine reads it as a number, and such a sum is kept as an exact decimal and returned as the REAL that
// prints back as that decimal.
#pragma once

#include "dac/Dac.h"

// Installs the sum on an open SQLite connection; throws DacError when the engine refuses it. Other
// providers and closed connections are left alone.
void InstallExactSum(dac::Connection& connection);
