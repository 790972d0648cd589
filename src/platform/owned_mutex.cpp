#include "platform/owned_mutex.h"

#include <cerrno>

namespace korvex::platform {

OwnedMutex::OwnedMutex() {
  pthread_mutexattr_t attributes;
  m_creationError = pthread_mutexattr_init(&attributes);
  if (m_creationError != 0) return;
  // A recursive mutex is also error-checking on unlock: releasing one that the
  // caller does not hold answers EPERM.
  // Robust: a thread that ends while holding the mutex leaves it to the
  // next one that asks, instead of blocking everyone for ever.
  m_creationError = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (m_creationError == 0) {
    m_creationError = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  }
  if (m_creationError == 0) m_creationError = pthread_mutex_init(&m_mutex, &attributes);
  m_valid = m_creationError == 0;
  pthread_mutexattr_destroy(&attributes);
}

OwnedMutex::~OwnedMutex() {
  if (m_valid) pthread_mutex_destroy(&m_mutex);
}

int OwnedMutex::lock() {
  if (!m_valid) return EINVAL;
  const int result = pthread_mutex_lock(&m_mutex);
  // The previous holder ended without releasing it; the caller now holds it.
  if (result == EOWNERDEAD) return pthread_mutex_consistent(&m_mutex);
  return result;
}

int OwnedMutex::unlock() { return m_valid ? pthread_mutex_unlock(&m_mutex) : EINVAL; }

}  // namespace korvex::platform
