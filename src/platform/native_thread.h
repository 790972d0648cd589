// Threads of the operating system with a stack size chosen by the caller.
// A started thread runs routine(argument); its unsigned result is its exit
// code, which joinThread hands back. Every started thread is either joined or
// released exactly once, which frees what the system keeps for it.
//
// Thread-safety: a NativeThread belongs to the thread that started it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex::platform {

using ThreadRoutine = unsigned (*)(void* argument);

struct NativeThread {
  std::uintptr_t handle = 0;
  bool running = false;  // started and neither joined nor released
};

// Starts the thread. stackSize 0 takes the system's default; a size below the
// system's minimum is raised to it. Returns 0, or the errno value of the
// failure (EINVAL for a negative size) with thread unchanged.
int startThread(NativeThread& thread, long long stackSize, ThreadRoutine routine, void* argument);

// Waits without time limit for the thread's end. Returns 0 and its exit
// code, or EINVAL when the thread is not running.
int joinThread(NativeThread& thread, unsigned& exitCode);

// Gives up the right to join: the system frees the thread when it ends.
void releaseThread(NativeThread& thread);

// The kernel's id of the calling thread.
std::uint32_t currentThreadId();

// The stack size of the calling thread in bytes; 0 when unknown.
std::size_t currentThreadStackSize();

}  // namespace korvex::platform
