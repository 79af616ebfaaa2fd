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

#include <atomic>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// True on a thread started by a WorkerGroup.
bool onWorkerThread();
void markWorkerThread();

// The CPUs this process may use: those of its affinity mask, fewer where
// its cgroup's CPU quota (cgroup v2 cpu.max, v1 cpu.cfs_quota_us) allows
// less, a quota of 2.5 CPUs counted as 3; at least 1.  A pool sizes itself
// from this, never from the machine's count of processors: a run under
// taskset or in a container with a quota would otherwise start threads
// that only wait for one another.
unsigned usableCpus();
// The CPUs that the quotas allow a process whose /proc/self/cgroup reads
// `membership`, with the cgroup file systems mounted under root; 0 when no
// quota is set.  The quota of a cgroup's ancestors counts too.
unsigned cgroupQuotaCpus(const std::string& membership, const std::string& root);

// Test seam: while set, startWorkers starts no thread, as a system that
// gives none would, so that tests see the callers do the work themselves;
// and the counts by which tests see which pools a run started.
struct WorkerSeam {
  std::atomic<bool> refuseThreads{false};
  std::atomic<unsigned> refused{0};  // threads asked for and not started
  std::atomic<unsigned> started{0};  // threads started by this process
};
WorkerSeam& workerSeam();

// The threads that all pools together may run at once, besides the threads
// that start them: as many as the CPUs the process may use (usableCpus,
// taken once).  startWorkers takes its threads' places from this budget,
// and each thread gives its place back when its body returns, so a pool
// started while others run gets what they leave, and its caller does the
// rest.  Places are counted by a process, not by a run: the CPUs are the
// process's.
struct WorkerBudget {
  std::atomic<unsigned> limit{0};  // 0 until the first use
  std::atomic<unsigned> running{0};
};
WorkerBudget& workerBudget();
// How many threads a pool asking now would get at most, for a pool that
// makes what each of its threads needs before starting them.
unsigned workersAvailable();
// Takes up to n places (fewer while others hold them); returns how many.
unsigned takeWorkerPlaces(unsigned n);
void giveWorkerPlaces(unsigned n);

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

// Starts up to n threads into group, and returns how many started: as many
// as the budget has places for and the system gives (a thread it cannot
// give, for want of memory for its stack or by a process limit, is done
// without).  The caller does the work of the threads that did not start,
// so that no result depends on the count.  The threads are numbered on
// from those the group holds: into a group of k threads, the i-th new one
// runs body(k + i), so that a pool that got fewer than it wanted can start
// more as places come free.
template <typename Body>
unsigned startWorkers(WorkerGroup& group, unsigned n, Body body) {
  sigset_t blocked, before;
  sigfillset(&blocked);
  for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL}) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_SETMASK, &blocked, &before);
  unsigned started = 0;
  if (workerSeam().refuseThreads.load(std::memory_order_relaxed)) {
    workerSeam().refused += n;
    n = 0;
  }
  n = takeWorkerPlaces(n);
  const unsigned first = static_cast<unsigned>(group.size());
  try {
    for (unsigned i = first; i < first + n; ++i, ++started) {
      group.threads.emplace_back([body, i] {
        markWorkerThread();
        struct Place {
          ~Place() { giveWorkerPlaces(1); }
        } place;
        body(i);
      });
    }
  } catch (const std::system_error&) {
  }
  giveWorkerPlaces(n - started);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  workerSeam().started += started;
  return started;
}
