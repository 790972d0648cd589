// Formatting of engine message texts with their arguments, and the check that
// a report's arguments fit its message's format.
//
// A report names its message by number and passes the arguments that the
// message's printf format asks for. EngineMessageNumber<Args...> is built from
// the number at compile time and refuses to compile when the argument types
// do not fit the format: a %s takes a text (const char*, std::string,
// std::string_view), %d %i %u %x %X an integer, %c a char or an integer, %f
// %g %e a floating-point number; the count must match. For a number known
// only at run time the arguments are checked as the text is formatted, and a
// misfit shows in the text as "(?)".
//
// The formatter reads each directive itself and formats one argument at a
// time, so no argument is ever read as another type. For the browser page it
// HTML-escapes the text arguments placed in the page's text and URL-encodes
// those placed inside a tag (a link's address); the format's own markup stays.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessolin {

enum class ReportArgumentKind : std::uint8_t { kText, kInteger, kCharacter, kReal, kUnsupported };

// The kind of argument a value of type T passes.
template <typename T>
constexpr ReportArgumentKind reportArgumentKind() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, char>) {
    return ReportArgumentKind::kCharacter;
  } else if constexpr (std::is_same_v<U, bool> || std::is_same_v<U, std::nullptr_t>) {
    return ReportArgumentKind::kUnsupported;
  } else if constexpr (std::is_integral_v<U>) {
    return ReportArgumentKind::kInteger;
  } else if constexpr (std::is_floating_point_v<U>) {
    return ReportArgumentKind::kReal;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return ReportArgumentKind::kText;
  } else {
    return ReportArgumentKind::kUnsupported;
  }
}

// One argument of a report, held for the length of the call: a text is only
// viewed, not copied.
class ReportArgument {
 public:
  template <typename T>
  requires(reportArgumentKind<T>() != ReportArgumentKind::kUnsupported)
      ReportArgument(const T& value) {  // NOLINT(google-explicit-constructor)
    using U = std::remove_cvref_t<T>;
    constexpr ReportArgumentKind kind = reportArgumentKind<T>();
    m_kind = kind;
    if constexpr (kind == ReportArgumentKind::kText) {
      if constexpr (std::is_array_v<U>) {
        m_text = std::string_view(value);
      } else if constexpr (std::is_pointer_v<U>) {
        m_text = value != nullptr ? std::string_view(value) : std::string_view("(null)");
      } else {
        m_text = std::string_view(value);
      }
    } else if constexpr (kind == ReportArgumentKind::kCharacter) {
      m_signed = value;
      m_unsigned = static_cast<unsigned char>(value);
    } else if constexpr (kind == ReportArgumentKind::kInteger) {
      m_signed = static_cast<long long>(value);
      m_unsigned = static_cast<unsigned long long>(static_cast<std::make_unsigned_t<U>>(value));
      m_isSigned = std::is_signed_v<U>;
    } else {
      m_real = static_cast<double>(value);
    }
  }

  ReportArgumentKind kind() const { return m_kind; }
  std::string_view text() const { return m_text; }
  long long signedValue() const { return m_signed; }
  // The value as its own type's unsigned counterpart gives it.
  unsigned long long unsignedValue() const { return m_unsigned; }
  bool isSigned() const { return m_isSigned; }
  double real() const { return m_real; }

 private:
  ReportArgumentKind m_kind = ReportArgumentKind::kUnsupported;
  std::string_view m_text;
  long long m_signed = 0;
  unsigned long long m_unsigned = 0;
  bool m_isSigned = true;
  double m_real = 0;
};

namespace message_format {

// The formats of the message table, for the compile-time check.
inline constexpr const char* kFormats[] = {
#define ENGINE_MESSAGE(number, messageClass, symbol, format, parameterText, helpText, onceOnly, \
                       noTextReturn)                                                            \
  format,
#include "tessolin/messages/engine_messages.def"
};

// One printf directive: format[begin, end) with its conversion letter; '%'
// for a literal percent sign, 0 for text that is not a valid directive.
struct Directive {
  std::size_t begin = 0;
  std::size_t end = 0;
  char conversion = 0;
};

// Parses the directive at format[at], which is '%'. Flags "-+ #0", a width
// and a precision of digits are taken; length modifiers, "*" and "%n" are not.
constexpr Directive parseDirective(std::string_view format, std::size_t at) {
  std::size_t i = at + 1;
  while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
    ++i;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
  if (i < format.size() && format[i] == '.') {
    ++i;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
  }
  if (i >= format.size()) return {at, at + 1, 0};
  const char c = format[i];
  if (c == '%') return {at, i + 1, i == at + 1 ? '%' : char(0)};
  if (std::string_view("sdiuxXcfgeEG").find(c) == std::string_view::npos) return {at, at + 1, 0};
  return {at, i + 1, c};
}

constexpr bool conversionTakes(char conversion, ReportArgumentKind kind) {
  switch (conversion) {
    case 's':
      return kind == ReportArgumentKind::kText;
    case 'd':
    case 'i':
    case 'u':
    case 'x':
    case 'X':
      return kind == ReportArgumentKind::kInteger;
    case 'c':
      return kind == ReportArgumentKind::kCharacter || kind == ReportArgumentKind::kInteger;
    case 'f':
    case 'g':
    case 'G':
    case 'e':
    case 'E':
      return kind == ReportArgumentKind::kReal;
    default:
      return false;
  }
}

// Whether every directive of format is valid and the kinds fit them one by
// one, with nothing left over on either side.
constexpr bool argumentsFit(std::string_view format, std::span<const ReportArgumentKind> kinds) {
  std::size_t used = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    const Directive directive = parseDirective(format, i);
    if (directive.conversion == 0) return false;
    if (directive.conversion != '%') {
      if (used >= kinds.size() || !conversionTakes(directive.conversion, kinds[used])) return false;
      ++used;
    }
    i = directive.end - 1;
  }
  return used == kinds.size();
}

// Called only from a constant expression when a report's arguments do not fit
// its message's format; being no constexpr function, it makes that report a
// compile-time error that names it.
void reportArgumentsDoNotFitTheMessageFormat();

}  // namespace message_format

// A message number checked against the types of the arguments it is reported
// with. Built implicitly from a constant number; see the top of this file.
template <typename... Args>
class EngineMessageNumber {
 public:
  consteval EngineMessageNumber(int number)  // NOLINT(google-explicit-constructor)
      : m_number(number) {
    constexpr std::array<ReportArgumentKind, sizeof...(Args)> kKinds = {
        reportArgumentKind<Args>()...};
    if (number < 0 || number >= static_cast<int>(std::size(message_format::kFormats)) ||
        !message_format::argumentsFit(message_format::kFormats[number], kKinds)) {
      message_format::reportArgumentsDoNotFitTheMessageFormat();
    }
  }

  int value() const { return m_number; }

 private:
  int m_number;
};

enum class MessageTextStyle {
  kPlain,    // arguments as they are, but for control characters (escaped)
  kBrowser,  // text arguments HTML-escaped, or URL-encoded inside a tag
};

// The longest text a report carries. Longer texts are cut: the text arguments
// are shortened alike and each cut one ends with kCutMarker.
inline constexpr std::size_t kMaxMessageTextLength = 5000;
inline constexpr std::string_view kCutMarker = " ...(cut)";

// Formats format with args. A directive without a fitting argument is written
// as "(?)"; an invalid directive is copied as it stands.
std::string formatMessageText(std::string_view format, std::span<const ReportArgument> args,
                              MessageTextStyle style);

// Keeps the text of a report within kMaxMessageTextLength: when the text
// arguments would make it longer, the longest of them are cut to an equal
// share of the room left, each ending with kCutMarker, and args are made to
// view the cut copies, which storage then holds. False when nothing was cut.
bool cutLongArguments(std::string_view format, std::span<ReportArgument> args,
                      std::vector<std::string>& storage);

}  // namespace tessolin
