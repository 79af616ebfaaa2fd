#include "platform/writebehind.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/faults.h"
#include "platform/workers.h"

namespace {

struct Behind {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable work;   // bytes queued, or closing
  std::condition_variable space;  // bytes written
  std::deque<std::vector<char>> queued;
  size_t queuedBytes = 0;
  int error = 0;  // errno of the first write that failed
  bool closing = false;
  bool faultWatched = false;  // test seam: writes fail where the fault is
  size_t directBytes = 0;     // handed over before the thread was wanted
  bool threadTried = false;
  WorkerGroup thread;
};

bool writeAll(const Behind& b, const char* bytes, size_t size, int& error) {
  size_t done = 0;
  size_t end = b.faultWatched ? faultWritable(size) : size;
  const int fault = errno;
  while (done < size) {
    if (done == end) {
      error = fault;  // what a full disk would have said here
      return false;
    }
    ssize_t n = write(b.fd, bytes + done, end - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void writeQueued(Behind& b) {
  std::unique_lock<std::mutex> lock(b.mutex);
  for (;;) {
    b.work.wait(lock, [&] { return !b.queued.empty() || b.closing; });
    if (b.queued.empty()) {
      assert(b.closing && b.queuedBytes == 0);  // only a close ends the thread, once all is written
      return;
    }
    std::vector<char> bytes = std::move(b.queued.front());
    b.queued.pop_front();
    const bool failedBefore = b.error != 0;
    lock.unlock();
    int error = 0;
    bool written = failedBefore || writeAll(b, bytes.data(), bytes.size(), error);
    lock.lock();
    if (!written && b.error == 0) b.error = error;
    b.queuedBytes -= bytes.size();
    b.space.notify_all();
  }
}

ssize_t handOver(void* cookie, const char* data, size_t n) {
  Behind& b = *static_cast<Behind*>(cookie);
  if (!b.threadTried && b.directBytes + n > kDirectBytes) {
    b.threadTried = true;
    startWorkers(b.thread, 1, [&b](unsigned) { writeQueued(b); });
  }
  if (b.thread.empty()) {
    // Written here: the file is small so far, or no thread was to be had.
    if (b.error == 0) {
      int error = 0;
      if (!writeAll(b, data, n, error)) b.error = error;
    }
    b.directBytes += n;
    if (b.error != 0) {
      errno = b.error;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }
  std::vector<char> bytes;
  try {
    bytes.assign(data, data + n);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
  std::unique_lock<std::mutex> lock(b.mutex);
  assert(!b.closing);  // nothing is handed over once the close has begun
  b.space.wait(lock, [&] { return b.queuedBytes < kMaxBehindBytes || b.error != 0; });
  if (b.error != 0) {
    errno = b.error;
    return -1;
  }
  b.queuedBytes += n;
  b.queued.push_back(std::move(bytes));
  b.work.notify_one();
  return static_cast<ssize_t>(n);
}

int closeBehind(void* cookie) {
  Behind* b = static_cast<Behind*>(cookie);
  {
    std::lock_guard<std::mutex> lock(b->mutex);
    b->closing = true;
  }
  b->work.notify_one();
  b->thread.join();
  // The buffer is drained before the file is closed: every byte handed
  // over was written, or dropped after a failure that the close reports.
  assert(b->queued.empty() && b->queuedBytes == 0);
  int error = b->error;
  if (close(b->fd) != 0 && error == 0) error = errno;
  delete b;
  if (error == 0) return 0;
  errno = error;
  return -1;
}

}  // namespace

FILE* openWriteBehind(int fd, bool faultWatched) {
  Behind* b = new Behind;
  b->fd = fd;
  b->faultWatched = faultWatched;
  cookie_io_functions_t io{nullptr, handOver, nullptr, closeBehind};
  FILE* f = fopencookie(b, "w", io);
  if (!f) delete b;
  return f;
}
