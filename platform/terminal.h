// Messages and the progress line on one terminal.
//
// The charts show their progress on standard output as a line that each
// entry rewrites (it ends in CR, not LF), while messages go to standard
// error unbuffered: on a terminal a message would land inside the pending
// line ("ChaUnable to find ...").  While a TerminalMessages lives and
// standard output is a terminal, standard output and standard error are
// streams that end a pending line (an LF on standard output) before a
// message is written.  When standard output is a file or a pipe nothing
// changes: its bytes stay exactly as they are.
#pragma once

#include <atomic>
#include <cstdio>

struct TerminalMessages {
  FILE* savedOut = nullptr;  // stdout and stderr as they were, given back at the end
  FILE* savedErr = nullptr;
  // The last byte written to standard output was not an LF: a line is
  // pending.
  std::atomic<bool> linePending{false};

  TerminalMessages();
  TerminalMessages(const TerminalMessages&) = delete;
  TerminalMessages& operator=(const TerminalMessages&) = delete;
  ~TerminalMessages();
};
