/*
 * Compiles a rule's pattern into a regular expression and uses it to cut a piece of text out of
 * titles. Each compile goes through compileInto, which installs an expression only after both of
 * its checks pass, so a non-null m_compiled is what tells match that it may run. Changing the
 * pattern does not touch that expression, so compile has to follow setPattern. The enabled flag is
 * only stored here: match does not look at it, and callers must ask for it themselves.
 */
#include "kxparser/common/kx_parserule.h"

#include <algorithm>

#include "kxparser/common/kx_errs.h"
#include "platform/basic_regex.h"

namespace tessolin {
namespace {

constexpr int kCompileFailed = 0x603;
constexpr int kWrongSubExpressionCount = 0x604;
constexpr int kNoMatch = 0x627;
// A title is cut to this many characters in the no-match message.
constexpr std::size_t kReportedTitleLength = 200;
constexpr std::size_t kReportedErrorLength = 127;

}  // namespace

kx_parserule::kx_parserule() = default;

kx_parserule::~kx_parserule() = default;

// The members already hold their defaults when the body runs, so the assignment works on a valid
// empty rule.
kx_parserule::kx_parserule(const kx_parserule& other) { *this = other; }

kx_parserule& kx_parserule::operator=(const kx_parserule& other) {
  if (&other == this) return *this;
  m_pattern = other.m_pattern;
  m_compiled.reset();
  // The expression is owned by a unique_ptr and cannot be shared, so the copy builds its own from
  // m_pattern, which must therefore be assigned first.
  if (other.isCompiled()) compileInto(nullptr);
  m_enabled = other.m_enabled;
  return *this;
}

void kx_parserule::setPattern(const char* text) { m_pattern = text ? text : ""; }

void kx_parserule::setEnabled(bool enabled) { m_enabled = enabled; }

bool kx_parserule::isCompiled() const { return m_compiled != nullptr; }

void kx_parserule::compile(kx_errs* errors) {
  // Dropped before compiling, so that a failure leaves the rule uncompiled instead of matching
  // with the previous pattern's expression.
  m_compiled.reset();
  compileInto(errors);
}

void kx_parserule::compileInto(kx_errs* errors) {
  auto expression = std::make_unique<korvex::platform::BasicRegex>();
  std::string errorText;
  if (!expression->compile(m_pattern, errorText)) {
    if (errors) errors->addMessage(kCompileFailed, m_pattern.c_str(), errorText.c_str());
    return;
  }
  const int count = expression->subExpressionCount();
  if (count != 1) {
    if (errors) errors->addMessage(kWrongSubExpressionCount, count, m_pattern.c_str());
    return;
  }
  m_compiled = std::move(expression);
}

std::string kx_parserule::match(const char* text, kx_errs* errors, bool reportNoMatch) const {
  std::string result;
  // This comes before the check for a compiled form, so an empty title reports nothing even when
  // the rule never compiled.
  if (text == nullptr || *text == '\0') return result;
  if (!m_compiled) {
    if (errors) errors->addMessage(kCompileFailed, m_pattern.c_str(), "Was not compiled");
    return result;
  }
  std::string errorText;
  switch (m_compiled->match(text, result, errorText)) {
    case korvex::platform::BasicRegex::MatchResult::kMatch:
      break;
    case korvex::platform::BasicRegex::MatchResult::kNoMatch:
      if (reportNoMatch && errors) {
        const std::string title = std::string(text).substr(0, kReportedTitleLength);
        errors->addMessage(kNoMatch, title.c_str(), m_pattern.c_str());
      }
      break;
    // A matching error is reported even when reportNoMatch is off. It shares the no-match number,
    // with the error text standing where the title would be.
    case korvex::platform::BasicRegex::MatchResult::kFailed:
      if (errors) {
        // Without the minimum, resize would lengthen a short error text with NUL characters.
        errorText.resize(std::min(errorText.size(), kReportedErrorLength));
        errors->addMessage(kNoMatch, errorText.c_str(), m_pattern.c_str());
      }
      break;
  }
  return result;
}

void kx_parserule::clear() {
  m_pattern.clear();
  m_compiled.reset();
  m_enabled = false;
}

}  // namespace tessolin
