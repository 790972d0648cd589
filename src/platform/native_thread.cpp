/*
 * Starts, joins and detaches pthreads, handing the routine and its argument to the new thread in a
 * heap block. startThread allocates the block, trampoline frees it, and the routine's result
 * returns through pthread_join as a pointer value. The running flag guards the handle: startThread
 * sets it, and a successful join or a release clears it, so that a second call does not reach
 * pthreads.
 */
#include "platform/native_thread.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace korvex::platform {
namespace {

static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));

struct StartBlock {
  ThreadRoutine routine;
  void* argument;
};

// The exit code travels as the pointer's value.
void* trampoline(void* raw) {
  // Copied and freed before the routine runs, so the block is not leaked even if the routine
  // leaves through pthread_exit.
  const StartBlock block = *static_cast<StartBlock*>(raw);
  delete static_cast<StartBlock*>(raw);
  const unsigned exitCode = block.routine(block.argument);
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(exitCode));
}

pthread_t toPthread(std::uintptr_t handle) { return static_cast<pthread_t>(handle); }

std::size_t minimumStackSize() {
  const long minimum = ::sysconf(_SC_THREAD_STACK_MIN);
  return minimum > 0 ? static_cast<std::size_t>(minimum)
                     : static_cast<std::size_t>(PTHREAD_STACK_MIN);
}

}  // namespace

int startThread(NativeThread& thread, long long stackSize, ThreadRoutine routine, void* argument) {
  if (stackSize < 0 || routine == nullptr) return EINVAL;
  pthread_attr_t attributes;
  if (int error = ::pthread_attr_init(&attributes); error != 0) return error;
  int error = 0;
  if (stackSize > 0) {
    std::size_t size = static_cast<std::size_t>(stackSize);
    if (size < minimumStackSize()) size = minimumStackSize();
    error = ::pthread_attr_setstacksize(&attributes, size);
  }
  auto* block = new (std::nothrow) StartBlock{routine, argument};
  if (error == 0 && block == nullptr) error = ENOMEM;
  pthread_t created{};
  if (error == 0) error = ::pthread_create(&created, &attributes, trampoline, block);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    // No thread took the block over, so it is still owned here; it may be null, which delete
    // accepts.
    delete block;
    return error;
  }
  thread.handle = static_cast<std::uintptr_t>(created);
  thread.running = true;
  return 0;
}

int joinThread(NativeThread& thread, unsigned& exitCode) {
  if (!thread.running) return EINVAL;
  void* result = nullptr;
  // A failed join leaves running set, so the thread can still be released.
  if (int error = ::pthread_join(toPthread(thread.handle), &result); error != 0) return error;
  thread.running = false;
  exitCode = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(result));
  return 0;
}

void releaseThread(NativeThread& thread) {
  if (!thread.running) return;
  ::pthread_detach(toPthread(thread.handle));
  thread.running = false;
}

std::uint32_t currentThreadId() { return static_cast<std::uint32_t>(::gettid()); }

std::size_t currentThreadStackSize() {
  pthread_attr_t attributes;
  if (::pthread_getattr_np(::pthread_self(), &attributes) != 0) return 0;
  std::size_t size = 0;
  if (::pthread_attr_getstacksize(&attributes, &size) != 0) size = 0;
  ::pthread_attr_destroy(&attributes);
  return size;
}

}  // namespace korvex::platform
