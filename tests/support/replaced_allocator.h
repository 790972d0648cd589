// The global operator new of the test programs that take this file: it
// counts its calls, so that a test can show a warm path does not allocate,
// and it can find no memory on the calling thread, as under an
// address-space limit, calling the new handler as the standard one does.
// Under AddressSanitizer the sanitizer owns operator new: neither is then
// available, and the count stays 0.
#pragma once

#include <cstddef>

namespace korvex::test {

bool allocationCountingAvailable();
std::size_t allocationCount();

bool allocationRefusalAvailable();
void refuseAllocationsOnThisThread(bool refuse);

}  // namespace korvex::test
