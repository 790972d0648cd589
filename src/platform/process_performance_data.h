// The running processes as Windows' performance data lays out its Process
// object (object title index 230), for code written to read that block: a
// PERF_DATA_BLOCK, one PERF_OBJECT_TYPE with one counter definition ("ID
// Process"), and per process a PERF_INSTANCE_DEFINITION with its name in
// UTF-16 and a PERF_COUNTER_BLOCK holding the process id. Every integer is
// 32 bits (64 for times, left 0), little-endian; each instance and counter
// block is padded to a multiple of 8 bytes. Offsets within the records:
//   data block:  Signature "PERF" (UTF-16) 0, LittleEndian 8, Version 12,
//                Revision 16, TotalByteLength 20, HeaderLength 24,
//                NumObjectTypes 28 (header 88 bytes)
//   object type: TotalByteLength 0, DefinitionLength 4, HeaderLength 8,
//                ObjectNameTitleIndex 12, NumCounters 32, NumInstances 40
//                (header 64 bytes, then one 40-byte counter definition)
//   instance:    ByteLength 0, NameOffset 16, NameLength 20 (bytes, with the
//                terminating NUL); header 24 bytes, then the name
//   counters:    ByteLength 0, the process id at 8
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/process_table.h"

namespace korvex::platform {

inline constexpr std::uint32_t kProcessObjectTitleIndex = 230;

// The block for the processes, an instance per entry in their order, named
// by the entry's name.
std::vector<std::uint8_t> processPerformanceBlock(const std::vector<ProcessEntry>& processes);

}  // namespace korvex::platform
