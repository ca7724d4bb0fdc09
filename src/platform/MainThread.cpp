#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "dac/Transaction.h"

namespace {

struct Work {
  std::function<void()> fn;
  bool waited = false;
  std::promise<void> done;  // each waiting caller is woken by its own item alone
};

std::thread::id g_mainThread;
std::mutex g_mutex;
std::deque<std::shared_ptr<Work>> g_queue;

void WakeMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { ProcessMainThreadQueue(); }, Qt::QueuedConnection);
}

// The main thread's last transaction ended: the items held back meanwhile may run now.
void OnTransactionsEnded() {
  if (!IsMainThread()) return;
  bool held = false;
  {
    std::lock_guard lock(g_mutex);
    for (const auto& w : g_queue) held = held || w->waited;
  }
  if (held) WakeMainThread();
}

void Enqueue(const std::shared_ptr<Work>& work) {
  {
    std::lock_guard lock(g_mutex);
    g_queue.push_back(work);
  }
  WakeMainThread();
}

// The next item that may run now; waited items stay queued while the main thread holds a transaction.
std::shared_ptr<Work> TakeNext(bool holdWaited) {
  std::lock_guard lock(g_mutex);
  for (auto it = g_queue.begin(); it != g_queue.end(); ++it) {
    if (holdWaited && (*it)->waited) continue;
    std::shared_ptr<Work> work = *it;
    g_queue.erase(it);
    return work;
  }
  return nullptr;
}

}  // namespace

void InitMainThread() {
  g_mainThread = std::this_thread::get_id();
  dac::SetTransactionsEndedHook(&OnTransactionsEnded);
}

bool IsMainThread() {
  return std::this_thread::get_id() == g_mainThread;
}

void RunOnMainThread(const std::function<void()>& fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  auto work = std::make_shared<Work>();
  work->fn = fn;
  work->waited = true;
  std::future<void> done = work->done.get_future();
  Enqueue(work);
  done.get();  // rethrows the failure of fn
}

void QueueOnMainThread(std::function<void()> fn) {
  auto work = std::make_shared<Work>();
  work->fn = std::move(fn);
  Enqueue(work);
}

void ProcessMainThreadQueue() {
  while (std::shared_ptr<Work> work = TakeNext(dac::OpenTransactionsOnThisThread() > 0)) {
    try {
      work->fn();
      work->done.set_value();
    } catch (...) {
      // A queued item has nobody to report to; a waited one hands the failure to its caller.
      work->done.set_exception(std::current_exception());
    }
  }
}

int WaitingMainThreadCalls() {
  std::lock_guard lock(g_mutex);
  int n = 0;
  for (const auto& w : g_queue) n += w->waited ? 1 : 0;
  return n;
}
