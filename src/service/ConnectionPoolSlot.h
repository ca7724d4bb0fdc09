// The slot of the API's connection pool that the service start fills and the stop empties.
// The pool itself comes with the SQL endpoints; until then TUniConnectionPool only keeps its two sizes, so
// that start and stop already make and free one per run.
#pragma once

#include <memory>
#include <string>

class TUniConnectionPool {
 public:
  TUniConnectionPool(int maxPools, int minPools) : MaxPools(maxPools), MinPools(minPools) {}
  int MaxPools;
  int MinPools;
};

// Program-wide; made at each start, freed at each stop, null when there is none.
extern std::unique_ptr<TUniConnectionPool> ConnectionPool;

// The pool size of the service start: the whole number in the text, 500 when it is not one.
inline constexpr int kDefaultPoolSize = 500;
int PoolSizeFromText(const std::string& text);
