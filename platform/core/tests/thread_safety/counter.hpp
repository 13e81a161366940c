#pragma once
// A small annotated type the lock-analysis check compiles, with correct uses (guarded.cpp) and with one
// planted fault per file (unguarded_*.cpp).
#include "platform/native_lock.hpp"
#include "platform/thread_annotations.hpp"

#include <condition_variable>

struct Counter {
  platform::Mutex mu;
  int value GUARDED_BY(mu) = 0;
  platform::SharedMutex table_mu;
  int table GUARDED_BY(table_mu) = 0;
  std::condition_variable_any changed;
  std::condition_variable native_changed;

  void bump_locked() REQUIRES(mu) { ++value; }
};
