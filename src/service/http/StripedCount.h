// A count that every request changes, on every request thread: each thread changes a stripe of its own
// cache line, so that the threads do not pull one line from each other's caches twice a request. A read adds
// the stripes up. A unit is given back to the stripe it was taken from, so that no stripe goes below zero
// and a read never misses a unit held all through it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace qvhttp {

// The cache line of the machines we run on (std::hardware_destructive_interference_size changes with the
// compiler's tuning flags).
constexpr size_t kCacheLineBytes = 64;

class StripedCount {
 public:
  // Takes a unit; returns the stripe to give it back to.
  unsigned Take() {
    const unsigned stripe = ThreadStripe();
    stripes_[stripe].n.fetch_add(1);
    return stripe;
  }
  void Give(unsigned stripe) { stripes_[stripe].n.fetch_sub(1); }
  int64_t Load() const {
    int64_t sum = 0;
    for (const auto& s : stripes_) sum += s.n.load();
    return sum;
  }

 private:
  static constexpr unsigned kStripes = 16;
  static unsigned ThreadStripe() {
    static std::atomic<unsigned> next{0};
    thread_local const unsigned stripe = next.fetch_add(1, std::memory_order_relaxed) % kStripes;
    return stripe;
  }
  struct alignas(kCacheLineBytes) Stripe {
    std::atomic<int64_t> n{0};
  };
  std::array<Stripe, kStripes> stripes_;
};

}  // namespace qvhttp
