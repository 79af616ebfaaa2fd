#include "platform/writebehind.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/faults.h"
#include "platform/workers.h"

struct Piece {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

struct WriteBehind {
  int fd = -1;
  std::mutex mutex;
  std::condition_variable work;   // a piece queued, or closing
  std::condition_variable space;  // a piece written
  std::deque<Piece> queued;
  // Pieces written, to be filled again: a large report cycles through a
  // few pieces rather than new memory for every one.
  std::vector<std::unique_ptr<char[]>> free;
  size_t queuedBytes = 0;
  int error = 0;  // errno of the first write that failed
  bool closing = false;
  bool faultWatched = false;  // test seam: writes fail where the fault is
  size_t directBytes = 0;     // handed over before the thread was wanted
  bool threadTried = false;
  WorkerGroup thread;
};

namespace {

// The thread is woken when this many pieces wait, not for every one: a
// caller that waits for room has more than this many queued, so the
// thread is awake then.
constexpr size_t kWakePieces = 4;
static_assert(kMaxBehindBytes / kBehindPiece > kWakePieces);

bool writeAll(const WriteBehind& b, const char* bytes, size_t size, int& error) {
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

// Woken once kWakePieces wait (or at the close), the thread writes until
// none is left.
void writeQueued(WriteBehind& b) {
  std::unique_lock<std::mutex> lock(b.mutex);
  for (;;) {
    b.work.wait(lock, [&] { return b.queued.size() >= kWakePieces || b.closing; });
    while (!b.queued.empty()) {
      Piece piece = std::move(b.queued.front());
      b.queued.pop_front();
      const bool failedBefore = b.error != 0;
      lock.unlock();
      int error = 0;
      bool written = failedBefore || writeAll(b, piece.bytes.get(), piece.size, error);
      lock.lock();
      if (!written && b.error == 0) b.error = error;
      b.queuedBytes -= piece.size;
      // Kept within the room made at the open; past it (pieces handed over
      // small) the piece goes.
      if (b.free.size() < b.free.capacity()) b.free.push_back(std::move(piece.bytes));
      b.space.notify_all();
    }
    if (b.closing) {
      assert(b.queuedBytes == 0);  // only a close ends the thread, once all is written
      return;
    }
  }
}

}  // namespace

WriteBehind* openWriteBehind(int fd, bool faultWatched) {
  WriteBehind* b = new (std::nothrow) WriteBehind;
  if (!b) return nullptr;
  try {
    // Room for the pieces of a full queue: the thread never allocates.
    b->free.reserve(kMaxBehindBytes / kBehindPiece + 3);
  } catch (const std::bad_alloc&) {
    delete b;
    return nullptr;
  }
  b->fd = fd;
  b->faultWatched = faultWatched;
  return b;
}

bool handOverPiece(WriteBehind& b, std::unique_ptr<char[]>& piece, size_t n) {
  assert(n <= kBehindPiece);
  if (!b.threadTried && b.directBytes + n > kDirectBytes) {
    b.threadTried = true;
    startWorkers(b.thread, 1, [&b](unsigned) { writeQueued(b); });
  }
  if (b.thread.empty()) {
    // Written here: the file is small so far, or no thread was to be had.
    if (b.error == 0) {
      int error = 0;
      if (!writeAll(b, piece.get(), n, error)) b.error = error;
    }
    b.directBytes += n;
    errno = b.error;
    return b.error == 0;
  }
  std::unique_lock<std::mutex> lock(b.mutex);
  assert(!b.closing);  // nothing is handed over once the close has begun
  b.space.wait(lock, [&] { return b.queuedBytes < kMaxBehindBytes || b.error != 0; });
  if (b.error != 0) {
    errno = b.error;
    return false;
  }
  std::unique_ptr<char[]> next;
  if (!b.free.empty()) {
    next = std::move(b.free.back());
    b.free.pop_back();
  } else {
    next.reset(new (std::nothrow) char[kBehindPiece]);
    if (!next) {
      errno = ENOMEM;
      return false;
    }
  }
  b.queuedBytes += n;
  b.queued.push_back(Piece{std::move(piece), n});
  piece = std::move(next);
  if (b.queued.size() >= kWakePieces) b.work.notify_one();
  return true;
}

int closeWriteBehind(WriteBehind* b) {
  {
    std::lock_guard<std::mutex> lock(b->mutex);
    b->closing = true;
  }
  b->work.notify_one();
  b->thread.join();
  // The queue is drained before the file is closed: every byte handed
  // over was written, or dropped after a failure that the close reports.
  assert(b->queued.empty() && b->queuedBytes == 0);
  int error = b->error;
  if (close(b->fd) != 0 && error == 0) error = errno;
  delete b;
  if (error == 0) return 0;
  errno = error;
  return -1;
}
