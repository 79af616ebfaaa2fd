#include "platform/workers.h"

#include <sched.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace {

thread_local bool workerThread = false;

std::string firstLineOf(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// ceil(quota / period) for a quota that is set, else 0.
unsigned cpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<unsigned>(std::max(1LL, (quota + period - 1) / period));
}

// The smallest quota set on dir and each of its ancestors up to base
// (dir is base followed by the cgroup's path); 0 when none is set.
template <typename QuotaOf>
unsigned smallestQuota(const std::string& base, std::string path, QuotaOf quotaOf) {
  unsigned least = 0;
  for (;;) {
    unsigned cpus = quotaOf(base + path);
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
    if (path.empty() || path == "/") return least;
    size_t slash = path.find_last_of('/');
    path.resize(slash == std::string::npos ? 0 : slash);
  }
}

unsigned v2Quota(const std::string& dir) {
  std::istringstream fields(firstLineOf(dir + "/cpu.max"));
  std::string quota;
  long long period = 0;
  if (!(fields >> quota >> period) || quota == "max") return 0;
  return cpusOfQuota(std::atoll(quota.c_str()), period);
}

unsigned v1Quota(const std::string& dir) {
  std::string quota = firstLineOf(dir + "/cpu.cfs_quota_us");
  std::string period = firstLineOf(dir + "/cpu.cfs_period_us");
  if (quota.empty() || period.empty()) return 0;
  return cpusOfQuota(std::atoll(quota.c_str()), std::atoll(period.c_str()));
}

bool listsController(const std::string& controllers, const std::string& name) {
  std::istringstream items(controllers);
  std::string item;
  while (std::getline(items, item, ',')) {
    if (item == name) return true;
  }
  return false;
}

}  // namespace

bool onWorkerThread() { return workerThread; }
void markWorkerThread() { workerThread = true; }

WorkerSeam& workerSeam() {
  static WorkerSeam& seam = *new WorkerSeam;  // never destroyed, as threads may read it
  return seam;
}

WorkerBudget& workerBudget() {
  static WorkerBudget& budget = *new WorkerBudget;  // never destroyed, as threads give back to it
  return budget;
}

namespace {

unsigned budgetLimit(WorkerBudget& budget) {
  unsigned limit = budget.limit.load(std::memory_order_relaxed);
  if (limit == 0) {
    unsigned zero = 0;
    budget.limit.compare_exchange_strong(zero, usableCpus());
    limit = budget.limit.load(std::memory_order_relaxed);
  }
  return limit;
}

}  // namespace

unsigned workersAvailable() {
  WorkerBudget& budget = workerBudget();
  const unsigned limit = budgetLimit(budget);
  const unsigned running = budget.running.load();
  return running < limit ? limit - running : 0;
}

unsigned takeWorkerPlaces(unsigned n) {
  WorkerBudget& budget = workerBudget();
  const unsigned limit = budgetLimit(budget);
  unsigned running = budget.running.load();
  unsigned taken = 0;
  do {
    taken = std::min(n, running < limit ? limit - running : 0);
  } while (taken > 0 && !budget.running.compare_exchange_weak(running, running + taken));
  return taken;
}

void giveWorkerPlaces(unsigned n) {
  if (n == 0) return;
  [[maybe_unused]] unsigned before = workerBudget().running.fetch_sub(n);
  assert(before >= n);  // only places taken are given back
}

unsigned cgroupQuotaCpus(const std::string& membership, const std::string& root) {
  unsigned least = 0;
  auto take = [&least](unsigned cpus) {
    if (cpus != 0 && (least == 0 || cpus < least)) least = cpus;
  };
  std::istringstream lines(membership);
  std::string line;
  while (std::getline(lines, line)) {
    // hierarchy-ID:controllers:path; v2 is the line "0::path".
    size_t first = line.find(':');
    size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // Mounted at root alone, or beside v1 hierarchies at root/unified.
      for (const char* mount : {"", "/unified"}) take(smallestQuota(root + mount, path, v2Quota));
    } else if (listsController(controllers, "cpu")) {
      for (const std::string& mount : {"/" + controllers, std::string("/cpu")}) {
        take(smallestQuota(root + mount, path, v1Quota));
      }
    }
  }
  return least;
}

unsigned usableCpus() {
  unsigned cpus = 0;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = static_cast<unsigned>(CPU_COUNT(&set));
  if (cpus == 0) cpus = std::max(1u, std::thread::hardware_concurrency());
  std::ifstream in("/proc/self/cgroup");
  std::string membership((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unsigned quota = cgroupQuotaCpus(membership, "/sys/fs/cgroup");
  if (quota != 0) cpus = std::min(cpus, quota);
  return std::max(cpus, 1u);
}
