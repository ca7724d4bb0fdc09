#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct Work {
  std::function<void()> fn;
  bool waited = false;
  bool done = false;
  std::exception_ptr error;
};

std::thread::id g_mainThread;
std::mutex g_mutex;
std::condition_variable g_doneCv;
std::deque<std::shared_ptr<Work>> g_queue;

void WakeMainThread() {
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { ProcessMainThreadQueue(); }, Qt::QueuedConnection);
}

void Enqueue(const std::shared_ptr<Work>& work) {
  {
    std::lock_guard lock(g_mutex);
    g_queue.push_back(work);
  }
  WakeMainThread();
}

}  // namespace

void InitMainThread() {
  g_mainThread = std::this_thread::get_id();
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
  Enqueue(work);
  std::unique_lock lock(g_mutex);
  g_doneCv.wait(lock, [&] { return work->done; });
  if (work->error) std::rethrow_exception(work->error);
}

void QueueOnMainThread(std::function<void()> fn) {
  auto work = std::make_shared<Work>();
  work->fn = std::move(fn);
  Enqueue(work);
}

void ProcessMainThreadQueue() {
  for (;;) {
    std::shared_ptr<Work> work;
    {
      std::lock_guard lock(g_mutex);
      if (g_queue.empty()) return;
      work = g_queue.front();
      g_queue.pop_front();
    }
    try {
      work->fn();
    } catch (...) {
      // A queued step has nobody to report to; a waited one hands the failure to its caller.
      if (work->waited) work->error = std::current_exception();
    }
    {
      std::lock_guard lock(g_mutex);
      work->done = true;
    }
    g_doneCv.notify_all();
  }
}
