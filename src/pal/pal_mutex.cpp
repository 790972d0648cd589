#include "pal/pal_mutex.h"

#include "pal/pal_exception.h"

namespace KORVEX_PAL_NAMESPACE {

Mutex::Mutex() {
  pthread_mutexattr_t attributes;
  int rc = pthread_mutexattr_init(&attributes);
  if (rc != 0) throw WindowsError(windowsErrorCode(rc), KORVEX_PAL_HERE);
  // A recursive mutex also answers EPERM to a release by a thread that does
  // not hold it, instead of undefined behaviour.
  rc = pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  if (rc == 0) rc = pthread_mutex_init(&m_mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  if (rc != 0) throw WindowsError(windowsErrorCode(rc), KORVEX_PAL_HERE);
}

Mutex::~Mutex() { pthread_mutex_destroy(&m_mutex); }

void Mutex::lock() {
  const int rc = pthread_mutex_lock(&m_mutex);
  if (rc != 0) throw WindowsError(windowsErrorCode(rc), KORVEX_PAL_HERE);
}

void Mutex::unlock() {
  const int rc = pthread_mutex_unlock(&m_mutex);
  if (rc != 0) throw WindowsError(windowsErrorCode(rc), KORVEX_PAL_HERE);
}

}  // namespace KORVEX_PAL_NAMESPACE
