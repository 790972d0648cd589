// Disguises the job number in a results file name that the engine puts into
// a URL ("?file=../data/20240101/F001234.dat") when the Options key
// EncryptURL is on, and turns a disguised name back when a form hands one in.
//
// The scrambled part of a name is the text between its last capital "F" and
// its last full stop; everything else is left alone and the part keeps its
// length. Each position of the part has its own substitution table mapping
// the ten digits to ten letters. No substitute is a digit, "F" or ".", so a
// scrambled name still has its "F" and extension where they were and is told
// from a plain one by holding no digits. The tables are the parser library's
// (kxparser/common/kx_resultsname_table.h), which the results-file reader
// undoes with.
#pragma once

#include "kxparser/common/kx_resultsname_table.h"

namespace tessolin {

// encryptResultsFileName modes.
enum ResultsFileNameMode {
  kScrambleName = 0,
  kUnscrambleName = 1,
  // As kUnscrambleName, except that a part made only of digits is taken as
  // plain and left unchanged.
  kUnscrambleIfScrambled = 2,
};

// The longest scrambled part: one substitution table per position.
inline constexpr int kMaxScrambledLength = kx_resultsname::kMaxScrambledLength;

// Copies name to out (which holds at least as many characters as name, and
// its NUL) and rewrites the scrambled part as mode says. Returns 1. Reports
// message 86 (fatal) and leaves out an unchanged copy of name when the name
// has no capital "F", its last full stop does not follow that "F", the part
// is longer than kMaxScrambledLength, a character in modes 1 and 2 is no
// substitute at its position, or the mode is none of the three.
int encryptResultsFileName(const char* name, char* out, int mode);

}  // namespace tessolin
