// The engine's in-process mutexes: unnamed locks that the owning thread may
// take again (and must then release as often), for the state that the
// engine's threads share. A mutex lives in a holder its owner keeps, null
// when it could not be made. Failures are reported as message 509 (fatal,
// mailed to the administrator) with the name of the failing operation and
// the errno value; a release by a thread that does not hold the mutex is
// such a failure. Not shared between processes: those use file locks.
#pragma once

#include "platform/owned_mutex.h"

namespace tessolin {

using kx_mutex_handle = korvex::platform::OwnedMutex*;

// Makes a free mutex into holder; null and message 509 on failure.
void kx_createMutex(kx_mutex_handle& holder);
// Blocks until the calling thread holds the mutex.
void kx_waitMutex(kx_mutex_handle& holder);
void kx_releaseMutex(kx_mutex_handle& holder);
// Destroys the mutex and empties the holder; true when there was one. The
// mutex must not be held.
bool kx_closeHandle(kx_mutex_handle& holder);

// Holds a mutex for one scope.
class kx_mutexLock {
 public:
  explicit kx_mutexLock(kx_mutex_handle& holder) : m_holder(holder) { kx_waitMutex(m_holder); }
  ~kx_mutexLock() { kx_releaseMutex(m_holder); }
  kx_mutexLock(const kx_mutexLock&) = delete;
  kx_mutexLock& operator=(const kx_mutexLock&) = delete;

 private:
  kx_mutex_handle& m_holder;
};

}  // namespace tessolin
