/*
 * Expands the two .def lists into constant arrays and hands out read-only views of them. The build
 * itself proves that each row sits at the index its number names, so a lookup is a plain array
 * access. A message leads to its class through messageClass, an index into the class array.
 */
#include "tessolin/messages/engine_messages.h"

#include <iterator>

namespace tessolin {
namespace {

constexpr EngineMessageClass kClasses[] = {
#define ENGINE_MESSAGE_CLASS(number, flags, heading, trailer, unmailedTrailer) \
  {flags, heading, trailer, unmailedTrailer},
#include "tessolin/messages/engine_message_classes.def"
};

// EngineMessageClass has no number field, so the numbers are kept here for rowsInPlace() to
// compare with the row positions.
constexpr int kClassNumbers[] = {
#define ENGINE_MESSAGE_CLASS(number, flags, heading, trailer, unmailedTrailer) number,
#include "tessolin/messages/engine_message_classes.def"
};

constexpr EngineMessage kMessages[] = {
#define ENGINE_MESSAGE(number, messageClass, symbol, format, parameterText, helpText, onceOnly, \
                       noTextReturn)                                                            \
  {messageClass, format, parameterText, helpText, number, symbol, onceOnly, noTextReturn},
#include "tessolin/messages/engine_messages.def"
};

// The reporter indexes both tables without checks, so a row out of place or
// a class out of range must stop the build.
constexpr bool rowsInPlace() {
  for (int i = 0; i < kEngineMessageClassCount; ++i) {
    if (kClassNumbers[i] != i) return false;
  }
  for (int i = 0; i < kEngineMessageCount; ++i) {
    const EngineMessage& row = kMessages[i];
    if (row.number != i) return false;
    if (row.messageClass < 0 || row.messageClass >= kEngineMessageClassCount) return false;
    // Empty texts pass; only null is refused.
    if (row.format == nullptr || row.parameterText == nullptr || row.helpText == nullptr ||
        row.symbol == nullptr)
      return false;
  }
  return true;
}

static_assert(std::size(kClasses) == kEngineMessageClassCount);
static_assert(std::size(kClassNumbers) == kEngineMessageClassCount);
// rowsInPlace() stops at the declared counts, so a surplus row would escape it without these size
// checks.
static_assert(std::size(kMessages) == kEngineMessageCount);
static_assert(rowsInPlace());

}  // namespace

std::span<const EngineMessageClass> engineMessageClasses() { return kClasses; }

std::span<const EngineMessage> engineMessages() { return kMessages; }

const EngineMessage* findEngineMessage(int number) {
  if (number < 0 || number >= kEngineMessageCount) return nullptr;
  return &kMessages[number];
}

const EngineMessageClass& engineMessageClassOf(const EngineMessage& message) {
  // Unchecked: rows of kMessages are proven in range, but a hand-built message with class 22 would
  // read past the end.
  return kClasses[message.messageClass];
}

}  // namespace tessolin
