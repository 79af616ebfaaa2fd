// The CPUs a process may use, and the threads a group starts.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <filesystem>
#include <vector>

#include "platform/workers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// A cgroup file system of a few directories under root, each holding the
// files given.
void makeCgroup(const std::string& root, const std::string& dir,
                const std::vector<std::pair<std::string, std::string>>& files) {
  fs::create_directories(root + dir);
  for (const auto& [name, text] : files) writeFile(root + dir + "/" + name, text + "\n");
}

TEST(Workers, CgroupQuotas) {
  struct Case {
    const char* what;
    const char* membership;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> dirs;
    unsigned cpus;
  };
  const Case cases[] = {
      {"v2 without a quota", "0::/job\n", {{"/job", {{"cpu.max", "max 100000"}}}}, 0},
      {"v2 quota rounded up", "0::/job\n", {{"/job", {{"cpu.max", "250000 100000"}}}}, 3},
      {"v2 under half a CPU", "0::/job\n", {{"/job", {{"cpu.max", "20000 100000"}}}}, 1},
      {"v2 ancestor's quota is smaller",
       "0::/a/b\n",
       {{"/a", {{"cpu.max", "100000 100000"}}}, {"/a/b", {{"cpu.max", "400000 100000"}}}},
       1},
      {"v2 beside v1 hierarchies",
       "1:cpu:/\n0::/job\n",
       {{"/unified/job", {{"cpu.max", "200000 50000"}}}},
       4},
      {"v1 joint controllers",
       "4:memory:/x\n3:cpu,cpuacct:/job\n",
       {{"/cpu,cpuacct/job", {{"cpu.cfs_quota_us", "150000"}, {"cpu.cfs_period_us", "100000"}}}},
       2},
      {"v1 without a quota",
       "2:cpu:/job\n",
       {{"/cpu/job", {{"cpu.cfs_quota_us", "-1"}, {"cpu.cfs_period_us", "100000"}}}},
       0},
      {"nothing mounted", "0::/job\n2:cpu:/job\n", {}, 0},
      {"memory controller only",
       "4:memory:/job\n",
       {{"/memory/job", {{"cpu.cfs_quota_us", "100000"}, {"cpu.cfs_period_us", "100000"}}}},
       0},
  };
  for (const Case& c : cases) {
    TempDir root(false);
    for (const auto& [dir, files] : c.dirs) makeCgroup(root.path, dir, files);
    EXPECT_EQ(cgroupQuotaCpus(c.membership, root.path), c.cpus) << c.what;
  }
}

// The affinity mask counts, as taskset sets it; never fewer than 1.
TEST(Workers, UsableCpusFollowTheAffinityMask) {
  cpu_set_t mine;
  ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
  EXPECT_GE(usableCpus(), 1u);
  EXPECT_LE(usableCpus(), static_cast<unsigned>(CPU_COUNT(&mine)));
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &mine)) allowed.push_back(cpu);
  }
  for (size_t count : {size_t{1}, size_t{2}}) {
    if (allowed.size() < count) continue;
    EXPECT_EXIT(
        {
          cpu_set_t few;
          CPU_ZERO(&few);
          for (size_t i = 0; i < count; ++i) CPU_SET(allowed[i], &few);
          if (sched_setaffinity(0, sizeof few, &few) != 0) _exit(100);
          _exit(static_cast<int>(usableCpus()));
        },
        testing::ExitedWithCode(static_cast<int>(count)), "")
        << count;
  }
}

TEST(Workers, RefusedThreadsLeaveTheWorkToTheCaller) {
  WorkerLimit two(2);
  std::atomic<int> ran{0};
  {
    WorkerGroup group;
    workerSeam().refuseThreads = true;
    workerSeam().refused = 0;
    EXPECT_EQ(startWorkers(group, 3, [&ran](unsigned) { ++ran; }), 0u);
    workerSeam().refuseThreads = false;
    EXPECT_EQ(workerSeam().refused, 3u);
    EXPECT_TRUE(group.empty());
    EXPECT_EQ(startWorkers(group, 2, [&ran](unsigned) { ++ran; }), 2u);
  }
  EXPECT_EQ(ran, 2);
}

// Pools started while others run get the places those leave, and places
// come back as threads end: never more threads at once than the budget.
// A pool that got fewer starts more later, numbered on.
TEST(Workers, PoolsShareOneBudget) {
  WorkerBudget& budget = workerBudget();
  ASSERT_EQ(budget.running, 0u);
  WorkerLimit three(3);
  std::atomic<bool> release{false};
  std::atomic<int> ran{0};
  std::atomic<unsigned> numbers{0};  // a bit for each number a thread ran with
  auto held = [&](unsigned i) {
    while (!release) std::this_thread::yield();
    numbers |= 1u << i;
    ++ran;
  };
  {
    WorkerGroup first;
    WorkerGroup second;
    EXPECT_EQ(startWorkers(first, 2, held), 2u);
    EXPECT_EQ(workersAvailable(), 1u);
    EXPECT_EQ(startWorkers(second, 4, held), 1u);
    EXPECT_EQ(startWorkers(second, 1, held), 0u);
    EXPECT_EQ(workersAvailable(), 0u);
    release = true;
    first.join();
    second.join();
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(numbers, 0b11u);  // 0 and 1 of the first pool, 0 of the second
    EXPECT_EQ(workersAvailable(), 3u);
    release = false;
    EXPECT_EQ(startWorkers(second, 1, held), 1u);
    EXPECT_EQ(startWorkers(second, 4, held), 2u);
    release = true;
  }
  EXPECT_EQ(ran, 6);
  EXPECT_EQ(numbers, 0b111u);
  EXPECT_EQ(budget.running, 0u);
}

}  // namespace
