// measure RESULT COMMAND [ARG...]: runs COMMAND with the standard streams it
// was given and writes one line to the file RESULT:
//
//   <wall seconds> <peak resident KB> <exit status>
//
// The wall time is taken around fork and wait; the peak resident set is
// the child's ru_maxrss as wait4 reports it (kilobytes on Linux); the exit
// status is the child's, or 128 + the signal that ended it, or 127 when the
// command could not be started.  measure itself ends with 0 once it has
// written the line, whatever the command's status, so a script reads the
// status from RESULT; it ends with 1 when it could not measure.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

double seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s RESULT COMMAND [ARG...]\n", argv[0]);
    return 1;
  }
  timespec begin, end;
  clock_gettime(CLOCK_MONOTONIC, &begin);
  pid_t child = fork();
  if (child < 0) {
    perror("fork");
    return 1;
  }
  if (child == 0) {
    execvp(argv[2], argv + 2);
    fprintf(stderr, "%s: cannot run %s: %s\n", argv[0], argv[2], strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      perror("wait4");
      return 1;
    }
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  FILE* result = fopen(argv[1], "w");
  if (!result) {
    perror(argv[1]);
    return 1;
  }
  fprintf(result, "%.3f %ld %d\n", seconds(end) - seconds(begin), usage.ru_maxrss, code);
  if (fclose(result) != 0) {
    fprintf(stderr, "Unable to write to %s\n", argv[1]);
    return 1;
  }
  return 0;
}
