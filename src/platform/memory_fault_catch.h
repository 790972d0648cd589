// Calling into a library that leaves some of its own allocations unchecked:
// when memory runs out (a tight address-space limit, say) it reads through
// the null pointer it was given rather than failing, and the process ends
// on a segmentation fault with no word of why.
#pragma once

namespace korvex::platform {

// Runs work(context) on the calling thread. A memory-access fault on this
// thread while it runs abandons the work where it stood and returns false;
// what the work had allocated or set up stays as it was, half made, for the
// caller to give up on. A fault on any other thread meanwhile ends the
// process as it would have. Guarded calls wait for one another.
bool runCatchingMemoryFaults(void (*work)(void* context), void* context);

template <class Work>
bool runCatchingMemoryFaults(Work& work) {
  // Work may be const: the pointer only passes through and comes back as it was.
  return runCatchingMemoryFaults([](void* context) { (*static_cast<Work*>(context))(); },
                                 const_cast<void*>(static_cast<const void*>(&work)));
}

}  // namespace korvex::platform
