// The one substitution table behind disguised results-file names. The engine
// scrambles the job-number digits of a results-file name with it when the
// Options key EncryptURL is on, and the results-file reader turns a scrambled
// name back into digits with it; both reach it here, so they can never drift
// apart.
//
// Position k of the scrambled part has its own row: ten different ASCII
// letters, never "F", the substitutes of the digits 0 to 9 in order.
#pragma once

namespace tessolin::kx_resultsname {

// The longest scrambled part: one row per position.
inline constexpr int kMaxScrambledLength = 10;

// The substitute of digit (0-9) at position (0 to kMaxScrambledLength - 1);
// NUL when either is out of range.
char substituteOf(int position, int digit);

// The digit whose substitute c is at position, or -1 (also for NUL and for a
// position out of range).
int digitOf(char c, int position);

}  // namespace tessolin::kx_resultsname
