// The size of the system's memory pages: the unit mappings are made in and
// memory is backed in.
#pragma once

#include <cstddef>

namespace korvex::platform {

// Asked of the system once; 4096 where it does not say.
std::size_t pageSize();

}  // namespace korvex::platform
