#include "platform/owned_mutex.h"

#include <cerrno>

namespace korvex::platform {

OwnedMutex::OwnedMutex() {
  pthread_mutexattr_t attributes;
  if (pthread_mutexattr_init(&attributes) != 0) return;
  // A recursive mutex is also error-checking on unlock: releasing one that the
  // caller does not hold answers EPERM.
  if (pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE) == 0)
    m_valid = pthread_mutex_init(&m_mutex, &attributes) == 0;
  pthread_mutexattr_destroy(&attributes);
}

OwnedMutex::~OwnedMutex() {
  if (m_valid) pthread_mutex_destroy(&m_mutex);
}

int OwnedMutex::lock() { return m_valid ? pthread_mutex_lock(&m_mutex) : EINVAL; }

int OwnedMutex::unlock() { return m_valid ? pthread_mutex_unlock(&m_mutex) : EINVAL; }

}  // namespace korvex::platform
