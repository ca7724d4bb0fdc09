// A request's share of the server's in-flight memory budget, as the request callback and the routes see
// it: what parsing makes of the body, the images being drawn and the reply being built are charged here
// before they are made, so that many large requests at once answer 503 instead of exhausting memory.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <utility>

// Given to the callback by the HTTP layer for the length of one request; null (no limit) when a request
// context is made by hand.
class RequestBudget {
 public:
  // Takes n bytes; false (and nothing taken) when that would pass the budget.
  virtual bool Take(uint64_t n) = 0;
  virtual void Give(uint64_t n) = 0;

 protected:
  ~RequestBudget() = default;
};

// Bytes held of a budget, given back when the charge ends.
class BudgetCharge {
 public:
  explicit BudgetCharge(RequestBudget* budget = nullptr) : budget_(budget) {}
  ~BudgetCharge() { Hold(0); }
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;
  BudgetCharge(BudgetCharge&& o) noexcept
      : budget_(std::exchange(o.budget_, nullptr)), held_(std::exchange(o.held_, 0)) {}
  BudgetCharge& operator=(BudgetCharge&& o) noexcept {
    if (this != &o) {
      Hold(0);
      budget_ = std::exchange(o.budget_, nullptr);
      held_ = std::exchange(o.held_, 0);
    }
    return *this;
  }

  // Holds total bytes from now on; false, still holding what it held, when the growth would pass the
  // budget. Without a budget every charge is granted.
  bool Hold(uint64_t total) {
    if (!budget_) return true;
    if (total > held_ && !budget_->Take(total - held_)) return false;
    if (total < held_) budget_->Give(held_ - total);
    held_ = total;
    return true;
  }
  bool Add(uint64_t n) { return Hold(held_ + n); }
  uint64_t held() const { return held_; }
  RequestBudget* budget() const { return budget_; }

 private:
  RequestBudget* budget_;
  uint64_t held_ = 0;
};

// Thrown where a charge that cannot be answered on the spot fails (the request's parameters); the
// request callback answers it with 503.
class InFlightBudgetExceeded : public std::runtime_error {
 public:
  InFlightBudgetExceeded() : std::runtime_error("the request passes the in-flight memory budget") {}
};

// The status and body of a request refused for the budget, as the HTTP layer refuses a body too large
// for it.
inline constexpr int kOverBudgetStatus = 503;
inline constexpr const char* kOverBudgetText = "Service Unavailable";
