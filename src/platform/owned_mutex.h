// A mutex that the thread holding it may take again (it must then release it
// as often), and that refuses, with an error code rather than undefined
// behaviour, a release by a thread that does not hold it. A mutex whose
// holder ended without releasing it passes to the next thread that locks it.
// The engine's and the parser library's locks are built on it.
#pragma once

#include <pthread.h>

namespace korvex::platform {

class OwnedMutex {
 public:
  OwnedMutex();
  ~OwnedMutex();
  OwnedMutex(const OwnedMutex&) = delete;
  OwnedMutex& operator=(const OwnedMutex&) = delete;

  // Each returns 0 on success or an errno value (EPERM: the calling thread
  // does not hold the mutex; EAGAIN: too many nested locks).
  int lock();
  int unlock();

  // False when the mutex could not be made; every lock then fails.
  bool valid() const { return m_valid; }
  // Why it could not be made: the errno value the failing pthread call
  // returned; 0 for a valid mutex.
  int creationError() const { return m_creationError; }

 private:
  pthread_mutex_t m_mutex;
  bool m_valid = false;
  int m_creationError = 0;
};

}  // namespace korvex::platform
