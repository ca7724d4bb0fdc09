#include "service/ConnectionPoolSlot.h"

#include <cerrno>
#include <cstdlib>

std::unique_ptr<TUniConnectionPool> ConnectionPool;

// A whole number as the original's StrToIntDef reads it: an optional sign and decimal digits (or "$" and
// hexadecimal digits), nothing around them, within 32 bits.
int PoolSizeFromText(const std::string& text) {
  if (text.empty()) return kDefaultPoolSize;
  size_t i = 0;
  bool neg = false;
  if (text[i] == '+' || text[i] == '-') neg = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= text.size()) return kDefaultPoolSize;
  long long v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    int d = c >= '0' && c <= '9'                   ? c - '0'
            : (base == 16 && c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (base == 16 && c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                   : -1;
    if (d < 0) return kDefaultPoolSize;
    v = v * base + d;
    if (v > 0x80000000LL) return kDefaultPoolSize;
  }
  if (neg) v = -v;
  if (v > 0x7FFFFFFFLL || v < -0x80000000LL) return kDefaultPoolSize;
  return static_cast<int>(v);
}
