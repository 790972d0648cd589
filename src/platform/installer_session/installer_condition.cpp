#include "platform/installer_session/installer_condition.h"

#include <array>
#include <cstdlib>
#include <locale>
#include <optional>
#include <string>
#include <variant>

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_string.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;

namespace {

struct SyntaxError {};

using Value = std::variant<int, std::u16string>;

enum class Comparison { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Contains, StartsWith, EndsWith };

// Longest first, so that "<>" is not read as "<".
constexpr std::array<std::pair<std::u16string_view, Comparison>, 9> kComparisons = {{
    {u"<>", Comparison::NotEqual},
    {u"<=", Comparison::LessEqual},
    {u">=", Comparison::GreaterEqual},
    {u"><", Comparison::Contains},
    {u"<<", Comparison::StartsWith},
    {u">>", Comparison::EndsWith},
    {u"=", Comparison::Equal},
    {u"<", Comparison::Less},
    {u">", Comparison::Greater},
}};

std::optional<int> integerValue(std::u16string_view text) {
  std::size_t at = text.starts_with(u'-') ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  long long value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < u'0' || text[at] > u'9' || value > 0x7FFFFFFF) return std::nullopt;
    value = value * 10 + (text[at] - u'0');
  }
  return static_cast<int>(text.starts_with(u'-') ? -value : value);
}

bool holds(Comparison op, int order) {
  switch (op) {
    case Comparison::Equal: return order == 0;
    case Comparison::NotEqual: return order != 0;
    case Comparison::Less: return order < 0;
    case Comparison::Greater: return order > 0;
    case Comparison::LessEqual: return order <= 0;
    case Comparison::GreaterEqual: return order >= 0;
    default: return false;
  }
}

bool compareIntegers(Comparison op, int left, int right) {
  const auto bits = static_cast<unsigned>(left);
  switch (op) {
    case Comparison::Contains: return (bits & static_cast<unsigned>(right)) != 0;
    case Comparison::StartsWith: return static_cast<int>(bits >> 16) == right;
    case Comparison::EndsWith: return static_cast<int>(bits & 0xFFFFu) == right;
    default: return holds(op, (left > right) - (left < right));
  }
}

std::u16string lowerCase(std::u16string_view text, const std::locale& locale) {
  const auto& ctype = std::use_facet<std::ctype<wchar_t>>(locale);
  std::u16string lower(text);
  for (char16_t& c : lower) c = static_cast<char16_t>(ctype.tolower(static_cast<wchar_t>(c)));
  return lower;
}

bool compareTexts(Comparison op, const std::u16string& left, const std::u16string& right,
                  bool ignoreCase) {
  const std::locale locale;
  switch (op) {
    case Comparison::Contains:
    case Comparison::StartsWith:
    case Comparison::EndsWith: {
      const std::u16string text = ignoreCase ? lowerCase(left, locale) : left;
      const std::u16string part = ignoreCase ? lowerCase(right, locale) : right;
      if (op == Comparison::Contains) return text.find(part) != std::u16string::npos;
      return op == Comparison::StartsWith ? text.starts_with(part) : text.ends_with(part);
    }
    default:
      return holds(op, ignoreCase ? pal::compareNoCase(left, right, locale) : left.compare(right));
  }
}

// Recursive descent over the text; every rule throws SyntaxError on a fault.
class ConditionParser {
 public:
  ConditionParser(std::u16string_view text, const SessionLookup& session)
      : m_text(text), m_session(session) {}

  bool parse() {
    const bool result = implication();
    skipBlanks();
    if (m_at != m_text.size()) throw SyntaxError{};
    return result;
  }

 private:
  // Each level combines operands of the next tighter level.
  bool implication() {
    bool left = equivalence();
    while (keyword(u"IMP")) left = !left || equivalence();
    return left;
  }
  bool equivalence() {
    bool left = exclusive();
    while (keyword(u"EQV")) left = left == exclusive();
    return left;
  }
  bool exclusive() {
    bool left = disjunction();
    while (keyword(u"XOR")) left = left != disjunction();
    return left;
  }
  bool disjunction() {
    bool left = conjunction();
    while (keyword(u"OR")) {
      const bool right = conjunction();
      left = left || right;
    }
    return left;
  }
  bool conjunction() {
    bool left = negation();
    while (keyword(u"AND")) {
      const bool right = negation();
      left = left && right;
    }
    return left;
  }
  bool negation() {
    if (keyword(u"NOT")) return !negation();
    return primary();
  }

  bool primary() {
    skipBlanks();
    if (peek() == u'(') {
      ++m_at;
      const bool inner = implication();
      skipBlanks();
      if (peek() != u')') throw SyntaxError{};
      ++m_at;
      return inner;
    }
    const Value left = operand();
    skipBlanks();
    const bool ignoreCase = peek() == u'~';
    if (ignoreCase) ++m_at;
    for (const auto& [symbol, op] : kComparisons) {
      if (m_text.substr(m_at).starts_with(symbol)) {
        m_at += symbol.size();
        return compare(op, left, operand(), ignoreCase);
      }
    }
    if (ignoreCase) throw SyntaxError{};
    if (const int* number = std::get_if<int>(&left)) return *number != 0;
    return !std::get<std::u16string>(left).empty();
  }

  static bool compare(Comparison op, const Value& left, const Value& right, bool ignoreCase) {
    const int* leftNumber = std::get_if<int>(&left);
    const int* rightNumber = std::get_if<int>(&right);
    if (leftNumber && rightNumber) return compareIntegers(op, *leftNumber, *rightNumber);
    if (leftNumber || rightNumber) return op == Comparison::NotEqual;
    return compareTexts(op, std::get<std::u16string>(left), std::get<std::u16string>(right),
                        ignoreCase);
  }

  Value operand() {
    skipBlanks();
    const char16_t first = peek();
    if (first == u'"') return quoted();
    if (first == u'-' || (first >= u'0' && first <= u'9')) {
      const std::size_t start = m_at++;
      while (peek() >= u'0' && peek() <= u'9') ++m_at;
      const auto number = integerValue(m_text.substr(start, m_at - start));
      if (!number) throw SyntaxError{};
      return *number;
    }
    if (first == u'%' || first == u'$' || first == u'?' || first == u'&' || first == u'!') {
      ++m_at;
      return prefixed(first, identifier());
    }
    return textOrInteger(m_session.property(identifier()));
  }

  Value prefixed(char16_t prefix, const std::u16string& name) const {
    if (prefix == u'%') {
      const char* value = std::getenv(pal::toUtf8(name).c_str());
      return textOrInteger(value ? pal::fromUtf8(value) : std::u16string());
    }
    if (prefix == u'$' || prefix == u'?') {
      const Component* component = m_session.component(name);
      if (!component) return INSTALLSTATE_UNKNOWN;
      return prefix == u'$' ? component->states.action : component->states.installed;
    }
    const auto states = m_session.featureStates(name);
    if (!states) return INSTALLSTATE_UNKNOWN;
    return prefix == u'&' ? states->action : states->installed;
  }

  static Value textOrInteger(std::u16string text) {
    if (const auto number = integerValue(text)) return *number;
    return text;
  }

  std::u16string quoted() {
    const std::size_t close = m_text.find(u'"', m_at + 1);
    if (close == std::u16string_view::npos) throw SyntaxError{};
    std::u16string text(m_text.substr(m_at + 1, close - m_at - 1));
    m_at = close + 1;
    return text;
  }

  std::u16string identifier() {
    const std::size_t start = m_at;
    while (m_at < m_text.size() && isNameCharacter(m_text[m_at])) ++m_at;
    if (m_at == start) throw SyntaxError{};
    return std::u16string(m_text.substr(start, m_at - start));
  }

  static bool isNameCharacter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'_' || c == u'.';
  }

  // Consumes the keyword (any case) when it stands as a word here.
  bool keyword(std::u16string_view word) {
    skipBlanks();
    if (m_text.size() - m_at < word.size()) return false;
    const std::u16string candidate(m_text.substr(m_at, word.size()));
    if (pal::compareNoCase(candidate, word, std::locale::classic()) != 0) return false;
    const std::size_t end = m_at + word.size();
    if (end < m_text.size() && isNameCharacter(m_text[end])) return false;
    m_at = end;
    return true;
  }

  void skipBlanks() {
    while (m_at < m_text.size() && (m_text[m_at] == u' ' || m_text[m_at] == u'\t')) ++m_at;
  }

  char16_t peek() const { return m_at < m_text.size() ? m_text[m_at] : u'\0'; }

  std::u16string_view m_text;
  const SessionLookup& m_session;
  std::size_t m_at = 0;
};

}  // namespace

ConditionResult evaluateConditionText(std::u16string_view condition, const SessionLookup& session) {
  if (condition.find_first_not_of(u" \t") == std::u16string_view::npos) return ConditionResult::None;
  try {
    return ConditionParser(condition, session).parse() ? ConditionResult::True
                                                       : ConditionResult::False;
  } catch (const SyntaxError&) {
    return ConditionResult::Error;
  }
}

}  // namespace korvex::installer_session
