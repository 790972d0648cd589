// Small process utilities of the engine library: the priority of a process,
// whether a process exists, this process's id, environment lookup, running a
// command line and waiting for it, trailing-separator removal, the byte
// packing of the control file's packed words, and the end of socket use when
// a task is complete.
//
// Thread-safety: every function may be called from any thread at once.
#pragma once

#include <cstdint>

namespace tessolin {

// The priority classes that setProcessPriority's levels map to.
enum class PriorityClass { kIdle, kBelowNormal, kNormal, kAboveNormal, kHigh };

// Level clamped to -20..20: -20..-13 idle, -12..-5 below normal, -4..4
// normal, 5..12 above normal, 13..20 high.
PriorityClass priorityClassForLevel(int level);
// The niceness that stands for a class (19 idle .. -10 high).
int nicenessForClass(PriorityClass priorityClass);

// Sets the priority class of process pid (0: this process) from level. False
// when there is no such process or the system refuses the class; raising a
// priority above normal needs privilege and is refused otherwise.
bool setProcessPriority(int level, int pid);

// True when the process exists, also when we may not signal it.
bool isProcessRunning(int pid);

int kx_getpid();

// The value of an environment variable, or null when it is not set. The
// text stays valid until the variable is changed.
const char* kx_getenv(const char* name);

// Splits command into words (no shell) and runs the program they name with
// this process's environment and standard streams, waiting for its end. *status gets its exit code,
// or -1 when it could not be started; *a and *b are set to 0. The second argument is not read.
// Returns true.
bool runSystemCommand(const char* command, int unused, int* a, char* b, int* status);

// Removes one trailing '/' or '\' in place; an empty or null path is left alone.
void removeTrailingSlash(char* path);

// b0 in bits 0-7, b1 in 8-15, b2 in 16-23, b3 in 24-31.
std::uint32_t packBytes(int b0, int b1, int b2, int b3);
// The four bytes of word, low byte first, each 0..255.
void unpackBytes(std::uint32_t word, int* b0, int* b1, int* b2, int* b3);

// Ends the process's use of sockets (a task is complete); job names the job
// in any message.
void closeSocketLibrary(int job);

}  // namespace tessolin
