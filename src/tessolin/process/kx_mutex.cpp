/*
 * Keeps each mutex on the heap behind a holder pointer and turns a failed creation, lock or unlock
 * into an error report, since those calls return nothing to the caller.
 */
#include "tessolin/process/kx_mutex.h"

#include <cerrno>
#include <new>

#include "tessolin/messages/error_reporter.h"

namespace tessolin {
namespace {

constexpr int kMutexFailed = 509;

void reportFailure(const char* operation, int error, int line) {
  errorReporter().report(kMutexFailed, -1, line, __FILE__, operation,
                         static_cast<unsigned int>(error));
}

}  // namespace

void kx_createMutex(kx_mutex_handle& holder) {
  holder = new (std::nothrow) korvex::platform::OwnedMutex();
  if (holder != nullptr && holder->valid()) return;
  // The error is read before the delete because it is stored in the object itself. A null holder
  // means the non-throwing new found no memory, hence ENOMEM.
  const int error = holder == nullptr ? ENOMEM : holder->creationError();
  delete holder;
  holder = nullptr;
  reportFailure("CreateMutex", error, __LINE__);
}

void kx_waitMutex(kx_mutex_handle& holder) {
  const int error = holder != nullptr ? holder->lock() : EINVAL;
  if (error != 0) reportFailure("WaitForSingleObject", error, __LINE__);
}

void kx_releaseMutex(kx_mutex_handle& holder) {
  const int error = holder != nullptr ? holder->unlock() : EINVAL;
  if (error != 0) reportFailure("ReleaseMutex", error, __LINE__);
}

bool kx_closeHandle(kx_mutex_handle& holder) {
  if (holder == nullptr) return false;
  delete holder;
  holder = nullptr;
  return true;
}

}  // namespace tessolin
