// Background threads of the run: every one is started here.  A worker
// takes none of the signals the run's thread handles (the clean-up of an
// interrupted run runs there), but does take the signals of its own faults
// (SIGBUS, SIGSEGV, SIGFPE, SIGILL), so that the guard of a mapped file
// works on it as on the run's thread.
//
// The group that starts threads owns them and joins them when it is
// destroyed: the owner of the data the threads use holds the group, so no
// thread outlives its data, on a complete run or an early end alike.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <vector>

// True on a thread started by a WorkerGroup.
bool onWorkerThread();
void markWorkerThread();

struct WorkerGroup {
  std::vector<std::thread> threads;

  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;
  ~WorkerGroup() { join(); }

  size_t size() const { return threads.size(); }
  bool empty() const { return threads.empty(); }
  void join() {
    for (std::thread& t : threads) {
      if (t.joinable()) t.join();
    }
    threads.clear();
  }
};

// Starts up to n threads into group, thread i running body(i), and returns
// how many started.  A thread the system cannot give (no memory for its
// stack, a process limit) is done without: the caller does the work of the
// threads that did not start, so that no result depends on the count.
template <typename Body>
unsigned startWorkers(WorkerGroup& group, unsigned n, Body body) {
  sigset_t blocked, before;
  sigfillset(&blocked);
  for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_SETMASK, &blocked, &before);
  unsigned started = 0;
  try {
    for (unsigned i = 0; i < n; ++i, ++started) {
      group.threads.emplace_back([body, i] {
        markWorkerThread();
        body(i);
      });
    }
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}
