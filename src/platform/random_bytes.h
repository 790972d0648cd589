// Bytes from the kernel's random source, for identifiers that must not
// repeat (the installer's GUIDs).
#pragma once

#include <cstddef>

namespace korvex::platform {

// Fills the buffer; returns 0 or the errno value.
int randomBytes(void* buffer, std::size_t size);

}  // namespace korvex::platform
