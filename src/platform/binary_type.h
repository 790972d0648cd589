// What kind of program a file is, as the installer asks before it runs an
// interpreter it found: the class of an ELF executable, read from the fifth
// byte of its header (1: 32-bit, 2: 64-bit). Windows' program types are the
// answer, so that callers keep their checks; anything that is not an ELF
// file of one of those classes (a script, a text file, a damaged header)
// has a type of its own, which no caller accepts.
#pragma once

#include <cstdint>
#include <string>

namespace korvex::platform {

inline constexpr std::uint32_t SCS_32BIT_BINARY = 0;
inline constexpr std::uint32_t SCS_64BIT_BINARY = 6;
// An ELF file of another class c: kOtherElfClass + c.
inline constexpr std::uint32_t kOtherElfClass = 0x100;
// A file without the ELF magic (or shorter than the header's first bytes).
inline constexpr std::uint32_t kNotElfBinary = 0x200;

// 0 with the type, or the errno value of opening or reading the file (EISDIR
// for a folder).
int readBinaryType(const std::string& path, std::uint32_t& type);

}  // namespace korvex::platform
