/*
 * Expands bracketed templates into text in one pass from left to right. format copies ordinary
 * characters, finds the bracket that closes each group, formats what lies between the two first
 * and hands the result to resolve as a name. Looked-up values are appended as they are, so
 * brackets inside a property's value are not expanded. The formatter only borrows the session and
 * the field callback, and lives for a single formatTemplate call.
 */
#include "platform/installer_session/installer_formatter.h"

#include <cstdlib>

#include "pal/pal_code_cvt_utf8.h"

namespace korvex::installer_session {

namespace pal = WIDE_CHAR_PAL;

namespace {

class TemplateFormatter {
 public:
  TemplateFormatter(const SessionLookup& session, const FieldText& fieldText)
      : m_session(session), m_fieldText(fieldText) {}

  std::u16string format(std::u16string_view text) const {
    std::u16string out;
    std::size_t at = 0;
    while (at < text.size()) {
      if (text[at] != u'[') {
        out += text[at++];
        continue;
      }
      if (isEscape(text, at)) {
        out += text[at + 2];
        at += 4;
        continue;
      }
      const std::size_t close = matchingClose(text, at);
      // The whole tail is copied unexpanded: in "[A [B]" the depth ends at 1, so [B] stays as text
      // too.
      if (close == std::u16string_view::npos) {
        out += text.substr(at);
        break;
      }
      out += resolve(format(text.substr(at + 1, close - at - 1)));
      at = close + 1;
    }
    return out;
  }

 private:
  static bool isEscape(std::u16string_view text, std::size_t at) {
    return at + 3 < text.size() && text[at + 1] == u'\\' && text[at + 3] == u']';
  }

  static std::size_t matchingClose(std::u16string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t at = open; at < text.size(); ++at) {
      if (isEscape(text, at)) {
        at += 3;
      } else if (text[at] == u'[') {
        ++depth;
      } else if (text[at] == u']' && --depth == 0) {
        return at;
      }
    }
    return std::u16string_view::npos;
  }

  std::u16string resolve(std::u16string_view name) const {
    if (name.empty()) return {};
    // Built by count, because a literal holding only a null character would convert to an empty
    // string.
    if (name == u"~") return std::u16string(1, u'\0');
    const std::u16string_view rest = name.substr(1);
    switch (name.front()) {
      case u'#':
      case u'!': {
        const InstalledFile* file = m_session.file(rest);
        return file ? file->path : std::u16string();
      }
      case u'$': {
        const Component* component = m_session.component(rest);
        const bool actedOn = component && component->states.action != -1;
        return actedOn ? component->directory : std::u16string();
      }
      case u'%': {
        const char* value = std::getenv(pal::toUtf8(rest).c_str());
        return value ? pal::fromUtf8(value) : std::u16string();
      }
      default:
        break;
    }
    // A name read as a number never falls through to the properties: without a callback it gives
    // empty text.
    if (const auto field = fieldNumber(name)) {
      if (!m_fieldText) return {};
      return m_fieldText(*field).value_or(std::u16string());
    }
    return m_session.property(name);
  }

  static std::optional<unsigned> fieldNumber(std::u16string_view name) {
    unsigned number = 0;
    for (char16_t c : name) {
      // The limit is tested before multiplying, so number stays at or below 1000009 and cannot
      // overflow.
      if (c < u'0' || c > u'9' || number > 100000) return std::nullopt;
      number = number * 10 + (c - u'0');
    }
    return number;
  }

  const SessionLookup& m_session;
  const FieldText& m_fieldText;
};

}  // namespace

std::u16string formatTemplate(std::u16string_view text, const SessionLookup& session,
                              const FieldText& fieldText) {
  return TemplateFormatter(session, fieldText).format(text);
}

}  // namespace korvex::installer_session
