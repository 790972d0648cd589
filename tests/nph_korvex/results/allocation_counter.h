// Counts the calls of the global operator new made by this test program, so
// that a test can show a warm path does not allocate. Under AddressSanitizer
// the sanitizer owns operator new; counting is then unavailable and the count
// stays 0.
#pragma once

#include <cstddef>

namespace korvex::test {

bool allocationCountingAvailable();
std::size_t allocationCount();

}  // namespace korvex::test
