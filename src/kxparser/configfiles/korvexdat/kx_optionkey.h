// The vocabulary of the Options section of korvex.dat as data: one
// kx_optionkey per key, built from kx_optionkeys.def, saying how the key's
// value is read, where it is kept, its default, the values it accepts and
// what happens to a value outside them. The section reader and the section
// object's defaults both work from this one table.
//
// Typed values live in one array per kind inside kx_korvexoptions; the
// optionslot enumerations give each key its index there. Keys with a syntax
// of their own (lists, pairs, octal numbers) are rows of kind kSpecial.
#pragma once

#include <climits>
#include <cstddef>
#include <limits>
#include <span>
#include <string_view>

namespace tessolin {

namespace optionlimits {
inline constexpr int kIntMin = INT_MIN;
inline constexpr int kIntMax = INT_MAX;
inline constexpr double kHuge = std::numeric_limits<double>::infinity();
}  // namespace optionlimits

// Index of each key in the typed arrays of kx_korvexoptions; the kCount
// enumerators give the arrays' sizes.
namespace optionslot {
enum Text : int {
#define KX_OPTION_TEXT(key, ...) key,
#define KX_OPTION_CHOICE(key, ...) key,
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  kTextCount
};
enum Int : int {
#define KX_OPTION_INT(key, ...) key,
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  kIntCount
};
enum Real : int {
#define KX_OPTION_REAL(key, ...) key,
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  kRealCount
};
enum Flag : int {
#define KX_OPTION_FLAG(key, ...) key,
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  kFlagCount
};
enum Special : int {
#define KX_OPTION_SPECIAL(key, ...) key,
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
  kSpecialCount
};
}  // namespace optionslot

struct kx_optionkey {
  enum class Kind { kText, kChoice, kInt, kReal, kFlag, kSpecial };
  enum class TextRule { kAny, kNotEmpty, kIcatFilter, kQuotedName, kSecret };
  enum class LetterCase { kExactCase, kAnyCase };
  enum class Bounds { kClosed, kOpenLow, kOpenHigh, kOpen };
  enum class Precision { kSingle, kDouble };
  enum class OutOfRange {
    kNone,
    kDefaultWarn,
    kKeepWarn,
    kDefaultSilent,
    kBoundSilent,
    kDefaultWarnOrBoundWarn,
    kLargeKeptNegativeDefaultWarn,
    kThreadCount,
    kThreadCountOrAll,
    kQuarterSequenceLenWarn,
  };
  enum class NotANumber { kKeep, kDefault, kDefaultWarn, kKeepWarn };

  std::string_view key = {};
  Kind kind = Kind::kText;
  // Index into the array of the kind (an optionslot enumerator).
  int slot = 0;
  // Texts and choices; for kSpecial the text whose reading gives the default.
  const char* textDefault = "";
  // Ints, reals and flags (0 or 1).
  double numberDefault = 0;
  double min = 0;
  double max = 0;
  Bounds bounds = Bounds::kClosed;
  Precision precision = Precision::kDouble;
  OutOfRange outOfRange = OutOfRange::kNone;
  NotANumber notANumber = NotANumber::kKeep;
  TextRule textRule = TextRule::kAny;
  // "|"-separated accepted spellings of a choice.
  std::string_view choices = {};
  LetterCase letterCase = LetterCase::kExactCase;

  bool isSecret() const { return kind == Kind::kText && textRule == TextRule::kSecret; }
  // Whether a number lies in [min, max], less the ends that bounds exclude.
  bool inRange(double value) const;
};

// Every row, in the order of kx_optionkeys.def.
std::span<const kx_optionkey> optionKeys();
// The row of a key, matched whole and case-sensitively; null when none.
const kx_optionkey* findOptionKey(std::string_view key);

}  // namespace tessolin
