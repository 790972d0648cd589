/*
 * Holds the lines of a configuration text as an ordered, editable list. Three parallel vectors
 * keep the name, delimiter and value of each line, and one index addresses the same line in all of
 * them, so they must change together. Comments and blank lines are entries with an empty name and
 * their text as the value, which lets lineAt rebuild them like any other line. Lookups by name
 * ignore case and take the first match. Methods that take an entry's index to read or change it do
 * not check it, so it must come from findIndex or lie below propertyCount.
 */
#include "kxparser/common/kx_customproperty.h"

#include <string_view>

#include "kxparser/common/kx_textcase.h"

namespace tessolin {
namespace {

constexpr const char* kBlank = " ";

bool isDelimiterChar(char c) { return c == ' ' || c == '\t' || c == ':'; }

std::string_view orEmpty(const char* text) {
  return text ? std::string_view(text) : std::string_view();
}

}  // namespace

kx_customproperty::kx_customproperty() : m_defaultDelimiter(kBlank) {}

kx_customproperty::~kx_customproperty() = default;

// Inserting at the front moves each existing entry up by one, so indexes obtained earlier no
// longer fit. Adding A and then B at the front leaves B before A.
void kx_customproperty::insertTriple(std::string name, std::string value, std::string delimiter,
                                     bool atFront) {
  if (atFront) {
    m_names.insert(m_names.begin(), std::move(name));
    m_values.insert(m_values.begin(), std::move(value));
    m_delimiters.insert(m_delimiters.begin(), std::move(delimiter));
  } else {
    m_names.push_back(std::move(name));
    m_values.push_back(std::move(value));
    m_delimiters.push_back(std::move(delimiter));
  }
}

// Splits at the first run of blanks, tabs and colons and keeps that run as the delimiter, so that
// lineAt gives the line back without its leading blanks and line end. "  foo: bar" followed by CR
// LF becomes the name "foo", the delimiter ": " and the value "bar". Later colons or blanks stay
// in the value.
void kx_customproperty::addRawLine(const char* line, bool atFront) {
  std::string_view text = orEmpty(line);
  const std::size_t start = text.find_first_not_of(" \t");
  text = start == std::string_view::npos ? std::string_view() : text.substr(start);
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);

  if (text.empty() || text.front() == '#') {
    insertTriple("", std::string(text), "", atFront);
    return;
  }
  std::size_t nameEnd = 0;
  while (nameEnd < text.size() && !isDelimiterChar(text[nameEnd])) ++nameEnd;
  std::size_t valueStart = nameEnd;
  while (valueStart < text.size() && isDelimiterChar(text[valueStart])) ++valueStart;
  insertTriple(std::string(text.substr(0, nameEnd)), std::string(text.substr(valueStart)),
               std::string(text.substr(nameEnd, valueStart - nameEnd)), atFront);
}

void kx_customproperty::addProperty(const char* name, const char* value, const char* delimiter,
                                    bool atFront) {
  insertTriple(std::string(orEmpty(name)), std::string(orEmpty(value)),
               std::string(orEmpty(delimiter)), atFront);
}

// Changes the first entry of that name and leaves later duplicates as they are; atFront matters
// only when the name is new.
void kx_customproperty::setValue(const char* name, const char* value, bool atFront) {
  const int index = findIndex(name, 0);
  if (index >= 0) {
    setValueAt(index, value);
  } else {
    addProperty(name, value, m_defaultDelimiter.c_str(), atFront);
  }
}

void kx_customproperty::setValue(const char* name, bool value, bool atFront) {
  setValue(name, value ? "1" : "0", atFront);
}

void kx_customproperty::setValue(const char* name, unsigned value, bool atFront) {
  setValue(name, std::to_string(value).c_str(), atFront);
}

void kx_customproperty::setValueAt(int index, const char* value) {
  m_values[index] = std::string(orEmpty(value));
  // A line that held just a name has no delimiter. Without this, setting "bar" on "foo" would make
  // lineAt give "foobar" instead of "foo bar".
  if (!m_names[index].empty() && m_delimiters[index].empty()) {
    m_delimiters[index] = m_defaultDelimiter;
  }
}

void kx_customproperty::setNameAt(int index, const char* name) {
  m_names[index] = std::string(orEmpty(name));
}

// Turns a commented-out setting into a live entry by parsing the entry's value: "# foo = bar" with
// the delimiter " = " becomes the name "foo" and the value "bar". The first occurrence of the
// delimiter decides the split; when there is none, the entry stays unchanged. The old name is
// overwritten, so the index should be that of a comment.
bool kx_customproperty::uncommentAt(int index, const char* delimiter) {
  const std::string_view wanted = (delimiter != nullptr && *delimiter != '\0')
                                      ? std::string_view(delimiter)
                                      : m_defaultDelimiter;
  std::string_view text = m_values[index];
  const std::size_t start = text.find_first_not_of("# \t");
  text = start == std::string_view::npos ? std::string_view() : text.substr(start);
  const std::size_t at = text.find(wanted);
  if (at == std::string_view::npos) return false;
  // Both parts are copied before anything is stored, because text is a view into m_values[index],
  // which is overwritten below.
  std::string name(text.substr(0, at));
  std::string value(text.substr(at + wanted.size()));
  m_names[index] = std::move(name);
  m_values[index] = std::move(value);
  m_delimiters[index] = std::string(wanted);
  return true;
}

// To walk through duplicates, pass the last result plus one; a negative start counts as 0. A null
// or empty name matches entries without a name, comments and blank lines included.
int kx_customproperty::findIndex(const char* name, int startIndex) const {
  const std::string_view wanted = orEmpty(name);
  for (int i = startIndex < 0 ? 0 : startIndex; i < propertyCount(); ++i) {
    if (textcase::equalsIgnoreCase(m_names[i], wanted)) return i;
  }
  return -1;
}

// An absent name and an empty value both give an empty string; findIndex tells them apart.
std::string kx_customproperty::valueOf(const char* name) const {
  const int index = findIndex(name, 0);
  return index >= 0 ? m_values[index] : std::string();
}

std::string kx_customproperty::nameAt(int index) const { return m_names[index]; }

std::string kx_customproperty::valueAt(int index) const { return m_values[index]; }

std::string kx_customproperty::delimiterAt(int index) const { return m_delimiters[index]; }

std::string kx_customproperty::lineAt(int index) const {
  return m_names[index] + m_delimiters[index] + m_values[index];
}

int kx_customproperty::propertyCount() const { return static_cast<int>(m_names.size()); }

// Closes the gaps in one pass and keeps the order of the remaining entries. Removing a from a, b,
// a, c moves b to 0 and c to 1, then cuts the vectors to 2. Entries before the first match are not
// moved onto themselves.
template <typename Predicate>
void kx_customproperty::removeWhere(Predicate matches) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < m_names.size(); ++i) {
    if (matches(m_names[i])) continue;
    if (kept != i) {
      m_names[kept] = std::move(m_names[i]);
      m_values[kept] = std::move(m_values[i]);
      m_delimiters[kept] = std::move(m_delimiters[i]);
    }
    ++kept;
  }
  m_names.resize(kept);
  m_values.resize(kept);
  m_delimiters.resize(kept);
}

void kx_customproperty::removeByName(const char* name) {
  const std::string_view wanted = orEmpty(name);
  removeWhere([wanted](const std::string& n) { return textcase::equalsIgnoreCase(n, wanted); });
}

void kx_customproperty::removeByPrefix(const char* prefix) {
  const std::string_view wanted = orEmpty(prefix);
  removeWhere([wanted](const std::string& n) { return textcase::startsWithIgnoreCase(n, wanted); });
}

// Null or empty falls back to a blank, so the default is never empty. uncommentAt relies on this:
// an empty delimiter would match at once and give an empty name.
void kx_customproperty::setDefaultDelimiter(const char* delimiter) {
  m_defaultDelimiter = (delimiter && *delimiter) ? delimiter : kBlank;
}

void kx_customproperty::setLeadingComments(const std::string& text) { m_leadingComments = text; }

// Resets the default delimiter and the leading comments as well as the entries.
void kx_customproperty::clearProperties() {
  m_names.clear();
  m_values.clear();
  m_delimiters.clear();
  m_defaultDelimiter = kBlank;
  m_leadingComments.clear();
}

void kx_customproperty::assignFrom(const kx_customproperty& other) {
  // Without this check, assigning an object to itself would clear the data before copying it.
  if (&other == this) return;
  clearProperties();
  m_names = other.m_names;
  m_values = other.m_values;
  m_delimiters = other.m_delimiters;
  m_defaultDelimiter = other.m_defaultDelimiter;
  m_leadingComments = other.m_leadingComments;
}

}  // namespace tessolin
