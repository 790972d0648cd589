// Whether a process runs, by the system's performance data: the Process
// object (title index 230) of HKEY_PERFORMANCE_DATA, its instances named by
// the processes' names. The block is checked as it is walked: a block that
// is not what the layout promises, or whose offsets lead outside the bytes
// the query returned, throws WIDE_CHAR_PAL::AssertFailure.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace msiu {

// Fills the buffer (its size on entry, the bytes written or needed on
// return) and answers 0, ERROR_MORE_DATA or another Win32 code.
using PerfDataQuery = std::function<unsigned(std::uint8_t* buffer, std::uint32_t& size)>;

// True when an instance's name starts with name, ignoring ASCII case (so ""
// matches the first instance).
bool IsProcessRunningPerf(std::u16string_view name);
// The same over the query given: the buffer starts at 1 MiB and is doubled
// past the size the query asks for while it answers ERROR_MORE_DATA; any
// other failure throws "Unable to query perf data".
bool IsProcessRunningInPerfData(std::u16string_view name, const PerfDataQuery& query);
// The check and walk of one block of size bytes.
bool FindProcessInPerfBlock(const std::uint8_t* block, std::size_t size, std::u16string_view name);

}  // namespace msiu
