// Descriptors the program keeps open for long outside the request service's connections: the pooled
// database connections and the handle on wwwroot. The connection cap leaves room for them, so that the
// process does not run out of descriptors below it.
#pragma once

#include <atomic>
#include <cstdint>

// One such descriptor, counted while it is held. Used by one thread at a time.
class HeldDescriptor {
 public:
  HeldDescriptor() = default;
  ~HeldDescriptor() { Hold(false); }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;

  void Hold(bool held) {
    if (held == held_) return;
    held_ = held;
    Total().fetch_add(held ? 1 : -1);
  }
  // Those held now, over the whole process.
  static int64_t Count() { return Total().load(); }

 private:
  static std::atomic<int64_t>& Total() {
    static std::atomic<int64_t> total{0};
    return total;
  }
  bool held_ = false;
};
