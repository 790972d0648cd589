/*
 * Reads, holds and writes an INI table as nested ordered maps, sections first and then their keys.
 * Parse converts and trims one line at a time and hands it to parseLine, which either changes the
 * current section or stores a key through PutValue. SetValue adds checks in front of the same
 * PutValue, so text from a program is held to stricter rules than text from a stream. Bytes are
 * converted by the stream's locale, while m_locale, fixed at construction, orders and trims; a
 * stream therefore needs its conversion facet before it is used here.
 */
#include "pal/pal_ini_file.h"

#if defined(KORVEX_PAL_WIDE)

#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"

namespace KORVEX_PAL_NAMESPACE {

namespace {

// These values index kIniCodeTexts in pal_exception.cpp and have to keep its order.
constexpr std::int32_t kReadFailed = 1;
constexpr std::int32_t kWriteFailed = 2;
constexpr std::int32_t kNotIniFormat = 3;
constexpr std::int32_t kBadSectionName = 4;
constexpr std::int32_t kBadParameterName = 5;
constexpr std::int32_t kBadParameterValue = 6;

bool holdsLineBreak(std::u16string_view text) {
  return text.find_first_of(u"\r\n") != std::u16string_view::npos;
}

bool isComment(char16_t first) { return first == u';' || first == u'#'; }

}  // namespace

// Two names of which neither is less are one map entry, which is what makes lookups ignore case.
bool IniFile::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return compareNoCase(a, b, m_locale) < 0;
}

IniFile::IniFile(const std::locale& locale) : m_locale(locale), m_sections(NameLess(locale)) {}

IniFile::IniFile(std::istream& input) : IniFile(input.getloc()) { Parse(input); }

void IniFile::Parse(std::istream& input) {
  // Lines are stored as they are read, so a throw further down leaves the table with the entries
  // before the failing line.
  m_sections.clear();
  std::u16string section;
  std::uint64_t lineNumber = 1;
  std::string bytes;
  while (std::getline(input, bytes, input.widen('\n'))) {
    parseLine(trim(toWide(bytes, input.getloc()), m_locale), section, lineNumber);
    ++lineNumber;
  }
  // Reaching the end is the only good way out; the line that could not be
  // read is the one reported.
  if (input.bad() || !input.eof()) throw IniFileError(kReadFailed, lineNumber, KORVEX_PAL_HERE);
}

void IniFile::parseLine(const std::u16string& line, std::u16string& section,
                        std::uint64_t lineNumber) {
  if (line.empty() || isComment(line.front())) return;
  if (line.front() == u'[') {
    const auto close = line.rfind(u']');
    if (close == std::u16string::npos || close + 1 != line.size())
      throw IniFileError(kNotIniFormat, lineNumber, KORVEX_PAL_HERE);
    // The last "]" closes the header, so "[a]b]" names the section "a]b" and "[]" the empty one.
    // The section enters the table only when its first key is stored.
    section = line.substr(1, close - 1);
    return;
  }
  // The first "=" splits the line: "path=a=b" gives key "path" and value "a=b".
  const auto equals = line.find(u'=');
  if (equals == std::u16string::npos)
    throw IniFileError(kNotIniFormat, lineNumber, KORVEX_PAL_HERE);
  PutValue(section, trim(std::u16string_view(line).substr(0, equals), m_locale),
           trim(std::u16string_view(line).substr(equals + 1), m_locale));
}

std::u16string IniFile::GetValue(std::u16string_view section, std::u16string_view key,
                                 std::u16string_view defaultValue) const {
  // find, unlike operator[], adds no entry for an absent name. A stored empty value is returned as
  // it is, not replaced by the default.
  const auto keys = m_sections.find(std::u16string(section));
  if (keys == m_sections.end()) return std::u16string(defaultValue);
  const auto value = keys->second.find(std::u16string(key));
  if (value == keys->second.end()) return std::u16string(defaultValue);
  return value->second;
}

void IniFile::SetValue(std::u16string_view section, std::u16string_view key,
                       std::u16string_view value) {
  if (holdsLineBreak(section)) throw IniFileError(kBadSectionName, 0, KORVEX_PAL_HERE);
  if (trim(key, m_locale) != key) throw IniFileError(kBadParameterName, 0, KORVEX_PAL_HERE);
  // The empty test has to precede the front() calls. Key "a=b" with value "c" would read back as
  // key "a" with value "b=c", and a key starting with "[" would be taken for a header.
  if (key.empty() || holdsLineBreak(key) || key.find(u'=') != std::u16string_view::npos ||
      key.front() == u'[' || isComment(key.front()))
    throw IniFileError(kBadParameterName, 0, KORVEX_PAL_HERE);
  // A line break inside a value would end its line early: the rest would read
  // back as a key of its own, or fail the file.
  if (trim(value, m_locale) != value || holdsLineBreak(value))
    throw IniFileError(kBadParameterValue, 0, KORVEX_PAL_HERE);
  PutValue(section, key, value);
}

void IniFile::PutValue(std::u16string_view section, std::u16string_view key,
                       std::u16string_view value) {
  // An existing section is kept with its keys. KeyMap is built explicitly because NameLess has no
  // default constructor.
  auto keys = m_sections.try_emplace(std::u16string(section), KeyMap(NameLess(m_locale))).first;
  keys->second.insert_or_assign(std::u16string(key), std::u16string(value));
}

void IniFile::Write(std::ostream& output) const {
  const std::locale locale = output.getloc();
  std::uint64_t lineNumber = 1;
  const auto writeLine = [&](std::u16string_view line) {
    const std::string bytes = toNarrow(line, locale);
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    output.put(output.widen('\n'));
    // Flushing per line makes a buffered write fail while lineNumber still names the line that
    // caused it.
    output.flush();
    if (!output) throw IniFileError(kWriteFailed, lineNumber, KORVEX_PAL_HERE);
    ++lineNumber;
  };
  bool first = true;
  for (const auto& [section, keys] : m_sections) {
    if (!first) writeLine(u"");
    first = false;
    writeLine(u"[" + section + u"]");
    for (const auto& [key, value] : keys) writeLine(key + u"=" + value);
  }
}

}  // namespace KORVEX_PAL_NAMESPACE

#endif
