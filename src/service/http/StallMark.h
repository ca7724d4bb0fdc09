// Whether a connection waits for its client, and since when: what the connection cap evicts by. The
// connection marks itself on its own strand; the accepting thread reads the mark and may claim it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "service/http/Lanes.h"

namespace qvhttp {

class StallMark {
 public:
  // Since when (steady clock, ns) the connection waits for its client; 0 while the server is at work on it.
  int64_t Since() const { return std::max<int64_t>(0, ns_.load()); }

  // The connection waits for its client from now on; false when it was claimed meanwhile.
  bool Stalled() {
    const int64_t now = SteadyNowNs();
    int64_t mark = ns_.load();
    do {
      if (mark == kClaimed) return false;
    } while (!ns_.compare_exchange_weak(mark, now));
    return true;
  }

  // The server is at work on the connection from now on; false when it was claimed meanwhile.
  bool Busy() {
    if (ns_.exchange(0) != kClaimed) return true;
    ns_.store(kClaimed);
    return false;
  }

  // Claims a waiting connection for eviction: whoever claims it closes it. False when it does not wait; a
  // connection that went on meanwhile moved the mark first, and one claimed sees it at its next step.
  bool Claim() {
    int64_t since = ns_.load();
    return since > 0 && ns_.compare_exchange_strong(since, kClaimed);
  }

 private:
  static constexpr int64_t kClaimed = -1;
  std::atomic<int64_t> ns_{0};
};

}  // namespace qvhttp
