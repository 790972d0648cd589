// The parser library's lock: the error lists, the logging monitor and the
// library's other shared registries each hold one. The thread that holds it may
// take it again and must then release it as often. A release by a thread that
// does not hold it is refused and reported, never undefined behaviour.
#pragma once

#include <cstdint>

#include "platform/owned_mutex.h"

namespace tessolin {

class kx_parsermutex {
 public:
  // Result of a successful lock: the calling thread now holds the mutex.
  static constexpr std::uint32_t kWaitSignalled = 0;
  // Thrown (as a plain integer) when waiting for the mutex fails.
  static constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

  kx_parsermutex() = default;
  kx_parsermutex(const kx_parsermutex&) = delete;
  kx_parsermutex& operator=(const kx_parsermutex&) = delete;

  // Blocks until the calling thread holds the mutex and returns
  // kWaitSignalled; throws kWaitFailed (std::uint32_t) when it cannot be had.
  std::uint32_t lock();
  // True when released; false, with nothing changed, when the calling thread
  // does not hold the mutex.
  bool unlock();

 private:
  korvex::platform::OwnedMutex m_mutex;
};

// Holds a kx_parsermutex for one scope, so that an exception never leaves it
// held.
class kx_parsermutexGuard {
 public:
  explicit kx_parsermutexGuard(kx_parsermutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
  ~kx_parsermutexGuard() { m_mutex.unlock(); }
  kx_parsermutexGuard(const kx_parsermutexGuard&) = delete;
  kx_parsermutexGuard& operator=(const kx_parsermutexGuard&) = delete;

 private:
  kx_parsermutex& m_mutex;
};

}  // namespace tessolin
