// Worker threads that take no signal: the thread that starts them handles
// every signal (the clean-up of an interrupted run runs there).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <vector>

// Starts up to n threads into threads, thread i running body(i).  A
// thread the system cannot give (no memory for its stack) is done without:
// the caller does the work of the threads that did not start.
template <typename Body>
void startWorkers(std::vector<std::thread>& threads, unsigned n, Body body) {
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  try {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back(body, i);
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}
