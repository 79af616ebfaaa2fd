#include "platform/module.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/files.h"

namespace {

// The folder of the running program, "" when the system does not tell.
std::string programFolder() {
  std::vector<char> path(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < path.size()) {
      std::string program(path.data(), static_cast<size_t>(n));
      size_t slash = program.rfind('/');
      return slash == std::string::npos ? "" : program.substr(0, slash);
    }
    path.resize(path.size() * 2);
  }
}

constexpr uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
    0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
    0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
    0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
    0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
    0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
    0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
    0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
    0xc67178f2};

uint32_t rotateRight(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void sha256Block(Sha256& hash, const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t{block[4 * i]} << 24 | uint32_t{block[4 * i + 1]} << 16 |
           uint32_t{block[4 * i + 2]} << 8 | uint32_t{block[4 * i + 3]};
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotateRight(w[i - 15], 7) ^ rotateRight(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotateRight(w[i - 2], 17) ^ rotateRight(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = hash.state[0], b = hash.state[1], c = hash.state[2], d = hash.state[3];
  uint32_t e = hash.state[4], f = hash.state[5], g = hash.state[6], h = hash.state[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = rotateRight(e, 6) ^ rotateRight(e, 11) ^ rotateRight(e, 25);
    const uint32_t choose = (e & f) ^ (~e & g);
    const uint32_t t1 = h + s1 + choose + kRoundConstants[i] + w[i];
    const uint32_t s0 = rotateRight(a, 2) ^ rotateRight(a, 13) ^ rotateRight(a, 22);
    const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
    const uint32_t t2 = s0 + majority;
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t add[8] = {a, b, c, d, e, f, g, h};
  for (int i = 0; i < 8; ++i) hash.state[i] += add[i];
}

// The record of what the build made, from the text of "FILE.id".
bool parseRecord(const std::string& text, int64_t& size, std::string& sum) {
  size_t space = text.find(' ');
  if (space == std::string::npos || space == 0 || space > 18) return false;
  size = 0;
  for (size_t i = 0; i < space; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    size = size * 10 + (text[i] - '0');
  }
  sum = text.substr(space + 1);
  if (!sum.empty() && sum.back() == '\n') sum.pop_back();
  if (sum.size() != 64) return false;
  for (char& c : sum) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Reads a small file whole; false (errno set) when it cannot, or when it
// is not a regular file of at most limit bytes (errno EINVAL).
bool readSmallFile(const std::string& path, size_t limit, std::string& text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return false;
  }
  if (!S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > limit) {
    close(fd);
    errno = EINVAL;
    return false;
  }
  text.assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  text.resize(got);
  return true;
}

// Checks the open module file fd at path against its build's record;
// false with error set when it is not the file the build made.
bool checkModuleFile(int fd, const std::string& path, std::string& error) {
  std::string recordText;
  if (!readSmallFile(path + ".id", 256, recordText)) {
    error = "no record of " + path + " from its build (" + path + ".id: " + strerror(errno) + ")";
    return false;
  }
  int64_t recordedSize;
  std::string recordedSum;
  if (!parseRecord(recordText, recordedSize, recordedSum)) {
    error = path + ".id is not a record of a module";
    return false;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    error = path + ": " + strerror(errno);
    return false;
  }
  if (st.st_size != recordedSize) {
    error = path + " is " + std::to_string(st.st_size) + " bytes, not the " +
            std::to_string(recordedSize) + " its build made";
    return false;
  }
  Sha256 hash;
  sha256Begin(hash);
  std::vector<unsigned char> buffer(1 << 16);
  int64_t total = 0;
  for (;;) {
    ssize_t n = read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = path + ": " + strerror(errno);
      return false;
    }
    if (n == 0) break;
    sha256Add(hash, buffer.data(), static_cast<size_t>(n));
    total += n;
  }
  if (total != recordedSize || sha256Hex(hash) != recordedSum) {
    error = path + " is not the file its build made";
    return false;
  }
  return true;
}

}  // namespace

void sha256Begin(Sha256& hash) {
  static constexpr uint32_t kStart[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  memcpy(hash.state, kStart, sizeof kStart);
  hash.blockUsed = 0;
  hash.total = 0;
}

void sha256Add(Sha256& hash, const void* data, size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  hash.total += size;
  while (size > 0) {
    if (hash.blockUsed == 0 && size >= 64) {
      sha256Block(hash, bytes);
      bytes += 64;
      size -= 64;
      continue;
    }
    const size_t take = std::min(size, 64 - hash.blockUsed);
    memcpy(hash.block + hash.blockUsed, bytes, take);
    hash.blockUsed += take;
    bytes += take;
    size -= take;
    if (hash.blockUsed == 64) {
      sha256Block(hash, hash.block);
      hash.blockUsed = 0;
    }
  }
}

std::string sha256Hex(Sha256& hash) {
  const uint64_t bits = hash.total * 8;
  const unsigned char one = 0x80;
  sha256Add(hash, &one, 1);
  const unsigned char zero = 0;
  while (hash.blockUsed != 56) sha256Add(hash, &zero, 1);
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha256Add(hash, length, 8);
  assert(hash.blockUsed == 0);
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint32_t word : hash.state) {
    for (int shift = 28; shift >= 0; shift -= 4) hex += kDigits[(word >> shift) & 0xf];
  }
  return hex;
}

bool loadModule(const std::string& file, const std::string& installDir, LoadedModule& module,
                std::string& error) {
  const std::string folder = programFolder();
  if (folder.empty()) {
    error = "the program's folder is not known";
    return false;
  }
  for (const std::string& dir : {folder, folder + "/" + installDir}) {
    const std::string path = dir + "/" + file;
    FileStatus status;
    if (!fileStatus(path, status) || !status.isRegularFile) continue;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      error = path + ": " + strerror(errno);
      return false;
    }
    if (!checkModuleFile(fd, path, error)) {
      close(fd);
      return false;
    }
    // The file checked is the one loaded, whatever stands at its path
    // since.  RTLD_NOW: a symbol the module needs and cannot find fails
    // here, not in the middle of a run.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd);
    void* handle = dlopen(opened.c_str(), RTLD_NOW | RTLD_LOCAL);
    close(fd);
    if (!handle) {
      const char* why = dlerror();
      error = why ? why : path;
      for (size_t at; (at = error.find(opened)) != std::string::npos;) {
        error.replace(at, opened.size(), path);
      }
      return false;
    }
    module.handle = handle;
    module.path = path;
    return true;
  }
  error = file + " is in neither " + folder + " nor " + folder + "/" + installDir;
  return false;
}

void* moduleSymbol(const LoadedModule& module, const char* name) {
  assert(module.handle);
  return dlsym(module.handle, name);
}
