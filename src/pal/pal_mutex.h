// The layer's in-process lock and its scope guard. The lock is re-entrant: the
// thread holding it may take it again and must release it as often. A failure
// to make, take or release it (releasing a lock the thread does not hold
// included) throws WindowsError with the errno value (in the wide build, its Win32
// code).
#pragma once

#include <pthread.h>

#include "pal/pal_config.h"

namespace KORVEX_PAL_NAMESPACE {

class Mutex {
 public:
  Mutex();
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock();
  void unlock();

 private:
  pthread_mutex_t m_mutex;
};

// Holds the mutex from construction to destruction.
class MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) : m_mutex(&mutex) { m_mutex->lock(); }
  ~MutexLock() { m_mutex->unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* m_mutex;
};

}  // namespace KORVEX_PAL_NAMESPACE
