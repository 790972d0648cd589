// The one-character form in which the results file shows a modification
// code: every per-slot modification string (N-terminus, residues,
// C-terminus) is written one character per slot.
//
//   1..9    '1'..'9'
//   10..32  'A'..'W'
//   127     'X'  (error-tolerant modification)
//   126     'Y'
//   other   '0'  (no modification, or a code that has no character)
//
// The reader turns 'A'..'W' back into 10..32 (tessolin::kx_parserutils::digitValue), so codes
// 33 and above cannot be shown: 'X' and 'Y' would read back as the special
// codes. modCodeFits tells whoever numbers modifications where the limit is.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace korvex {

class CModification;

inline constexpr int kMaxModCode = 32;
inline constexpr int kErrorTolerantModCode = 127;
inline constexpr int kSecondSpecialModCode = 126;

// The character of code (the table above).
char modCodeChar(int code);
// The code a character stands for; 126 and 127 for 'Y' and 'X', 0 for '0'
// and every character outside the table.
int modCodeValue(char c);
// One character per slot of raw codes (each byte one code).
std::string modCodeString(std::string_view codes);
// Whether code can be written and read back (1..32, 126, 127).
bool modCodeFits(int code);
// The first modification whose code, N-terminal or C-terminal code is a
// number above 32 other than 126 and 127; null when every code fits.
const CModification* firstUnwritableModCode(std::span<const CModification* const> mods);

}  // namespace korvex
