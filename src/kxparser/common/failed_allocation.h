// Ending work that found no memory where no allocation of ours failed: a
// library that reported it another way, or a helper thread's failure that
// another thread ends.
#pragma once

namespace tessolin {

// As operator new ends a request it cannot meet: through the program's
// handler for it (which reports and ends the process, or throws
// std::bad_alloc), else with std::bad_alloc.
[[noreturn]] void endAsFailedAllocation();

}  // namespace tessolin
