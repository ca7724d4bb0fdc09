// Running work on the main thread: the one way a worker thread (a request, a cloud run) reaches the local
// database connection, the data module and the widgets. The caller waits until the work has run; the
// main thread runs one piece of work at a time, so two workers never interleave on the connection.
#pragma once

#include <functional>

// Remembers the calling thread as the main thread. Call once, on the thread that runs the Qt event loop,
// after the application object exists.
void InitMainThread();
bool IsMainThread();

// Runs fn on the main thread and waits for it. Called on the main thread it runs fn at once. An exception
// thrown by fn is rethrown to the caller.
void RunOnMainThread(const std::function<void()>& fn);

// Queues fn to run on the main thread later and returns at once.
void QueueOnMainThread(std::function<void()> fn);

// Runs the work that waits for the main thread now. Main thread only; for loops of the main thread that
// wait for workers which may themselves be waiting for the main thread (stopping the request service).
//
// Re-entrancy: this also runs inside every nested event loop of the main thread (a message box,
// QDialog::exec, a wait loop), in the middle of whatever desk step opened it. So a desk step ends its
// queries' use and its transaction (dac::Transaction) before any modal call, and while a dac::Transaction
// is open on the main thread the RunOnMainThread calls are held back here (queued work still runs); they
// run once its last transaction has ended.
void ProcessMainThreadQueue();

// RunOnMainThread calls queued and not yet started.
int WaitingMainThreadCalls();
