/*
 * Maps the platform mutex's status codes, where zero means success, to a thrown integer or a bool.
 */
#include "kxparser/common/kx_parsermutex.h"

namespace tessolin {

std::uint32_t kx_parsermutex::lock() {
  if (m_mutex.lock() != 0) throw kWaitFailed;
  return kWaitSignalled;
}

bool kx_parsermutex::unlock() { return m_mutex.unlock() == 0; }

}  // namespace tessolin
