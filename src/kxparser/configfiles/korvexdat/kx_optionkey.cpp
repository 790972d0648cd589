/*
 * Expands the option list into one constant table and answers lookups and range checks from it.
 * Each row macro fills in the fields that its kind of value needs and leaves the others at the
 * defaults of the struct. The table is fixed at compile time and lasts for the whole run, so
 * callers may keep the span, or a pointer to a row, without owning anything.
 */
#include "kxparser/configfiles/korvexdat/kx_optionkey.h"

#include <array>

namespace tessolin {
namespace {

using namespace optionlimits;
using Key = kx_optionkey;

// The key text and the slot of a row both come from the same macro argument, so they cannot drift
// apart. Designated initialisers must follow the order in which kx_optionkey declares its fields,
// so moving a field there means reordering it here. Integer defaults and limits are held as
// double, which represents every 32-bit int exactly.
constexpr Key kOptionKeys[] = {
#define KX_OPTION_TEXT(name, getter, defaultValue, rule) \
  Key{.key = #name,                                      \
      .kind = Key::Kind::kText,                          \
      .slot = optionslot::name,                          \
      .textDefault = defaultValue,                       \
      .textRule = Key::TextRule::k##rule},
#define KX_OPTION_CHOICE(name, getter, defaultValue, accepted, letters) \
  Key{.key = #name,                                                     \
      .kind = Key::Kind::kChoice,                                       \
      .slot = optionslot::name,                                         \
      .textDefault = defaultValue,                                      \
      .choices = accepted,                                              \
      .letterCase = Key::LetterCase::k##letters},
#define KX_OPTION_INT(name, getter, defaultValue, low, high, outside, nan) \
  Key{.key = #name,                                                        \
      .kind = Key::Kind::kInt,                                             \
      .slot = optionslot::name,                                            \
      .numberDefault = defaultValue,                                       \
      .min = low,                                                          \
      .max = high,                                                         \
      .outOfRange = Key::OutOfRange::k##outside,                           \
      .notANumber = Key::NotANumber::k##nan},
#define KX_OPTION_REAL(name, getter, defaultValue, low, high, ends, digits, outside, nan) \
  Key{.key = #name,                                                                       \
      .kind = Key::Kind::kReal,                                                           \
      .slot = optionslot::name,                                                           \
      .numberDefault = defaultValue,                                                      \
      .min = low,                                                                         \
      .max = high,                                                                        \
      .bounds = Key::Bounds::k##ends,                                                     \
      .precision = Key::Precision::k##digits,                                             \
      .outOfRange = Key::OutOfRange::k##outside,                                          \
      .notANumber = Key::NotANumber::k##nan},
#define KX_OPTION_FLAG(name, getter, defaultValue, outside, nan) \
  Key{.key = #name,                                              \
      .kind = Key::Kind::kFlag,                                  \
      .slot = optionslot::name,                                  \
      .numberDefault = (defaultValue) ? 1.0 : 0.0,               \
      .min = 0,                                                  \
      .max = 1,                                                  \
      .outOfRange = Key::OutOfRange::k##outside,                 \
      .notANumber = Key::NotANumber::k##nan},
#define KX_OPTION_SPECIAL(name, defaultText) \
  Key{.key = #name,                          \
      .kind = Key::Kind::kSpecial,           \
      .slot = optionslot::name,              \
      .textDefault = defaultText},
#include "kxparser/configfiles/korvexdat/kx_optionkeys.def"
};

}  // namespace

// Each end is tested on its own, with the comparison chosen by bounds. With min 0, max 1 and
// kOpenLow, 0 is refused while 0.001 and 1 are accepted. A NaN would pass both tests, so the
// caller must have ruled it out, as readReal does.
bool kx_optionkey::inRange(double value) const {
  const bool lowOpen = bounds == Bounds::kOpenLow || bounds == Bounds::kOpen;
  const bool highOpen = bounds == Bounds::kOpenHigh || bounds == Bounds::kOpen;
  if (lowOpen ? value <= min : value < min) return false;
  if (highOpen ? value >= max : value > max) return false;
  return true;
}

std::span<const kx_optionkey> optionKeys() { return kOptionKeys; }

// A linear scan in table order. The result points into the table itself, so it stays valid after
// the text of key is gone.
const kx_optionkey* findOptionKey(std::string_view key) {
  for (const kx_optionkey& row : kOptionKeys) {
    if (row.key == key) return &row;
  }
  return nullptr;
}

}  // namespace tessolin
