// The engine's numbered messages as constant data. Every problem the engine
// reports has a fixed number from 0 to 628; row n of engineMessages() holds
// message n: its class, its printf format, its two reporting flags and, for
// people, its symbol and documentation. Each class (a row of
// engineMessageClasses()) carries the CLASS_* flags that send a message to its
// destinations and the heading and trailer that frame it on the browser page.
// The error reporter is the only reader at run time; other code names a
// message by its number alone. Both tables are compiled in and never change.
#pragma once

#include <cstdint>
#include <span>

namespace tessolin {

// Class flag bits.
inline constexpr std::uint32_t CLASS_WARNING = 0x1;    // marks warning classes only
inline constexpr std::uint32_t CLASS_FATAL = 0x2;      // ends the process when exit on fatal is on
inline constexpr std::uint32_t CLASS_NOT_SHOWN = 0x4;  // not on the browser, console or task file
inline constexpr std::uint32_t CLASS_MAIL = 0x8;       // mailed to the administrator
inline constexpr std::uint32_t CLASS_COLLECT = 0x10;   // kept for the results file
inline constexpr std::uint32_t CLASS_NO_ERROR_LOG = 0x20;  // not written to the error log
inline constexpr std::uint32_t CLASS_MONITOR_LOG = 0x40;   // written to the monitor log
inline constexpr std::uint32_t CLASS_CLUSTER_LOG = 0x80;   // cluster IPC log; no repeat limit
inline constexpr std::uint32_t CLASS_NO_NUMBER = 0x100;    // shown without its " [M%05d]" suffix

inline constexpr int kEngineMessageClassCount = 22;
inline constexpr int kEngineMessageCount = 629;

struct EngineMessageClass {
  std::uint32_t flags;
  const char* heading;  // line printed before the message; null for none
  const char* trailer;  // line printed after the message; null for none
  // In place of trailer when the class's mail did not go out; null keeps it.
  const char* unmailedTrailer;

  const char* trailerFor(bool mailed) const {
    return !mailed && unmailedTrailer != nullptr ? unmailedTrailer : trailer;
  }
};

struct EngineMessage {
  std::int32_t messageClass;  // index into engineMessageClasses()
  const char* format;         // printf format; never null, may be empty
  const char* parameterText;  // documentation of the arguments; may be empty
  const char* helpText;       // cause and remedy; may be empty
  std::int32_t number;        // equal to the row index
  const char* symbol;         // empty for a number without a message
  bool onceOnly;              // reported once while the repeat limit is on
  bool noTextReturn;          // the reporter returns no text for it
};

// All 22 classes, indexed by class number.
std::span<const EngineMessageClass> engineMessageClasses();

// All 629 messages, indexed by message number.
std::span<const EngineMessage> engineMessages();

// Message `number`, or null when it is outside 0..628.
const EngineMessage* findEngineMessage(int number);

// The class of a row of engineMessages().
const EngineMessageClass& engineMessageClassOf(const EngineMessage& message);

}  // namespace tessolin
