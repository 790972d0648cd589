// Whether a service exists and may start, by the service manager (here the
// service table the session names).
#pragma once

#include <cstdint>
#include <string_view>

namespace msiu {

// True when its start type is not disabled (error 0); false for a disabled
// one (error 1058, nothing logged) and for one that cannot be read, which
// is logged with the system's code, the error then that code. Never throws.
bool IsServiceEnabled(std::u16string_view service, std::uint32_t* error = nullptr);

}  // namespace msiu
