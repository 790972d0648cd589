// A test's way to make operator new find no memory on the calling thread,
// as it finds none under an address-space limit: it then calls the new
// handler, as the standard allocator does, and fails when there is none.
// Not available where a sanitizer owns operator new.
#pragma once

namespace korvex::test {

bool allocationRefusalAvailable();
void refuseAllocationsOnThisThread(bool refuse);

}  // namespace korvex::test
