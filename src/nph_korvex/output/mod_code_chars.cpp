/*
 * Translates modification codes to single characters and back, and finds the first modification
 * with a code that cannot be shown. The two directions must stay in step, or a written code reads
 * back as another.
 */
#include "nph_korvex/output/mod_code_chars.h"

#include "kxparser/common/kx_parserutils.h"
#include "nph_korvex/mods/modification.h"

namespace korvex {

char modCodeChar(int code) {
  if (code >= 1 && code <= 9) return static_cast<char>('0' + code);
  // 10 gives 'A' and 32 gives 'A' + 22, which is 'W', the last letter before the special 'X'.
  if (code >= 10 && code <= kMaxModCode) return static_cast<char>('A' + code - 10);
  if (code == kErrorTolerantModCode) return 'X';
  if (code == kSecondSpecialModCode) return 'Y';
  return '0';
}

int modCodeValue(char c) {
  if (c == 'X') return kErrorTolerantModCode;
  if (c == 'Y') return kSecondSpecialModCode;
  return tessolin::kx_parserutils::digitValue(c);
}

std::string modCodeString(std::string_view codes) {
  std::string text(codes.size(), '0');
  for (std::size_t i = 0; i < codes.size(); ++i) {
    // Where char is signed, a byte above 127 would turn negative without this cast.
    text[i] = modCodeChar(static_cast<unsigned char>(codes[i]));
  }
  return text;
}

bool modCodeFits(int code) {
  return (code >= 1 && code <= kMaxModCode) || code == kErrorTolerantModCode ||
         code == kSecondSpecialModCode;
}

const CModification* firstUnwritableModCode(std::span<const CModification* const> mods) {
  // Codes of 0 or below pass, although modCodeFits refuses them: 0 only means no modification.
  auto tooLarge = [](int code) { return code > kMaxModCode && !modCodeFits(code); };
  for (const CModification* m : mods) {
    if (m == nullptr) continue;
    if (tooLarge(m->code) || tooLarge(m->nTermCode) || tooLarge(m->cTermCode)) return m;
  }
  return nullptr;
}

}  // namespace korvex
