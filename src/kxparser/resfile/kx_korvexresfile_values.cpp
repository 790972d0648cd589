// Reading values: key lookups, key walks and the file line reader, in memory
// mode and in cache mode.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfilecache.h"

namespace tessolin {
namespace {

constexpr std::size_t kLineBufferStep = 2048;
// What readAhead reads at once: many lines of an ordinary file.
constexpr std::size_t kReadAheadSize = 65536;
// Digits of a placeholder's offset that are read at most.
constexpr std::size_t kMaxOffsetDigits = 29;

std::size_t skipBlanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && charclass::isBlank(text[pos])) ++pos;
  return pos;
}

// The name of a key line: the text before its first "=", less the blanks
// before that "="; value (when given) receives the text after it, less the
// blanks after it.
std::string keyName(std::string_view line, std::string* value) {
  const std::size_t equals = line.find('=');
  std::size_t end = equals;
  while (end > 0 && (charclass::isBlank(line[end - 1]) || line[end - 1] == '=')) --end;
  if (value != nullptr) *value = std::string(line.substr(skipBlanks(line, equals + 1)));
  return std::string(line.substr(0, end));
}

// Section 7 named without a query is the section found by its name text,
// that of query 1; the index stores it so.
int sectionQuery(int section) { return section == kx_korvexresfile::kSecQuery ? 1 : 0; }

}  // namespace

std::int64_t kx_korvexresfile::readAhead(std::uint64_t offset, char* buffer, std::size_t size) {
  // The window that holds offset, else the one used longest ago: a caller
  // that reads two sections side by side (a query's match, then its
  // threshold) keeps a window in each.
  ReadWindow* window = nullptr;
  for (ReadWindow& candidate : m_windows) {
    const bool inside = candidate.used != 0 && offset >= candidate.offset &&
                        offset - candidate.offset <= candidate.length;
    if (inside &&
        (candidate.reachesEnd ||
         size <= candidate.length - static_cast<std::size_t>(offset - candidate.offset))) {
      window = &candidate;
      break;
    }
  }
  // A request larger than a window (the rest of a long line) goes straight
  // to the caller: the window would only copy it, at the cost of its size.
  if (window == nullptr && size > kReadAheadSize) return readBytes(offset, buffer, size);
  if (window == nullptr) {
    window = &*std::min_element(
        m_windows.begin(), m_windows.end(),
        [](const ReadWindow& a, const ReadWindow& b) { return a.used < b.used; });
    // No larger than the file can still give, so a small file costs no whole
    // window; one byte more than its size lets a file that grew show it.
    std::size_t wanted = kReadAheadSize;
    if (m_fileSize != 0) {
      const std::uint64_t remaining = m_fileSize > offset ? m_fileSize - offset : 0;
      wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, remaining + 1));
    }
    wanted = std::max(wanted, size);
    if (window->bytes.size() < wanted) window->bytes.resize(wanted);
    const std::int64_t got = readBytes(offset, window->bytes.data(), wanted);
    window->offset = offset;
    window->length = got > 0 ? static_cast<std::size_t>(got) : 0;
    window->reachesEnd = got >= 0 && static_cast<std::size_t>(got) < wanted;
    window->used = 0;
    if (got < 0) return -1;
  }
  window->used = ++m_windowClock;
  const auto from = static_cast<std::size_t>(offset - window->offset);
  const std::size_t length = std::min(size, window->length - from);
  std::memcpy(buffer, window->bytes.data() + from, length);
  return static_cast<std::int64_t>(length);
}

bool kx_korvexresfile::readLine(std::int64_t offset, FileLine& line) {
  line = FileLine{};
  line.offset = offset;
  line.nextOffset = offset;
  if (m_fd < 0 || offset < 0) return false;
  std::size_t length = 0;
  // Bytes of the line read so far: a line longer than one request keeps
  // them and reads on after them, asking for as much again as it has (so a
  // line of any length is read once, in a few requests), while a short line
  // asks for little whatever the buffer grew to before.
  std::size_t got = 0;
  for (;;) {
    const std::size_t wanted = std::max(kLineBufferStep - 1, got);
    if (m_lineBuffer.size() < got + wanted + 1) m_lineBuffer.resize(got + wanted + 1);
    const std::int64_t read =
        readAhead(static_cast<std::uint64_t>(offset) + got, m_lineBuffer.data() + got, wanted);
    // At the end of the file no more lines follow: a walk whose recorded end
    // lies beyond it must stop here.
    if (read < 0 || (read == 0 && got == 0)) return false;
    const std::size_t searchFrom = got;
    got += static_cast<std::size_t>(read);
    m_lineBuffer[got] = '\0';
    const std::string_view bytes(m_lineBuffer.data(), got);
    const std::size_t end = bytes.find_first_of("\r\n", searchFrom);
    if (end != std::string_view::npos) {
      length = end;
      break;
    }
    if (static_cast<std::size_t>(read) < wanted) {
      line.text = std::string_view(m_lineBuffer.data(), std::strlen(m_lineBuffer.data()));
      line.nextOffset = offset + static_cast<std::int64_t>(got);
      return false;
    }
  }
  // Pass over the line ends and blank lines after the line, in what was read
  // and, when that runs out, further on in the file.
  std::size_t i = length;
  while (i < got && charclass::isLineEnd(m_lineBuffer[i])) ++i;
  std::int64_t next = offset + static_cast<std::int64_t>(i);
  bool more = i < got;
  while (!more) {
    char chunk[256];
    const std::int64_t read = readAhead(static_cast<std::uint64_t>(next), chunk, sizeof chunk);
    if (read <= 0) break;
    std::int64_t j = 0;
    while (j < read && charclass::isLineEnd(chunk[j])) ++j;
    next += j;
    more = j < read;
  }
  m_lineBuffer[length] = '\0';
  line.text = std::string_view(m_lineBuffer.data(), std::strlen(m_lineBuffer.data()));
  line.nextOffset = next;
  line.moreLines = more;
  return more;
}

std::string kx_korvexresfile::valueAt(std::int64_t offset, std::size_t keyLength) {
  FileLine line;
  readLine(offset + static_cast<std::int64_t>(keyLength), line);
  std::size_t pos = skipBlanks(line.text, 0);
  if (pos >= line.text.size()) return std::string();
  pos = skipBlanks(line.text, pos + 1);
  return std::string(line.text.substr(pos));
}

std::string kx_korvexresfile::memoryValue(const Located& located, const char* key) {
  if (!located.located()) return std::string();
  const Position* found = located.keys.find(std::string_view(key));
  if (found == nullptr) return std::string();
  const std::string_view line = lineAt(*found);
  const std::size_t keyLength = std::strlen(key);
  if (line.substr(0, kPlaceholder.size()) == kPlaceholder) {
    const std::string_view digits = line.substr(kPlaceholder.size(), kMaxOffsetDigits);
    const std::string text(digits);
    const long long offset = std::strtoll(text.c_str(), nullptr, 10);
    return valueAt(offset, keyLength);
  }
  std::size_t pos = skipBlanks(line, std::min(keyLength, line.size()));
  if (pos >= line.size() || line[pos] != '=') return std::string();
  pos = skipBlanks(line, pos + 1);
  return std::string(line.substr(pos));
}

std::string kx_korvexresfile::cacheValue(int section, int query, const char* key) {
  if (!m_cache) return std::string();
  const std::uint64_t offset = m_cache->getOffset(section, query, key);
  if (offset == 0 || offset > static_cast<std::uint64_t>(INT64_MAX)) return std::string();
  return valueAt(static_cast<std::int64_t>(offset), std::strlen(key));
}

std::string kx_korvexresfile::getSectionString(int section, const char* key) {
  if (key == nullptr || section < 0 || section >= kNumSections) return std::string();
  if (m_usingCache) return cacheValue(section, sectionQuery(section), key);
  const Located* found = located(section, 0);
  return found != nullptr ? memoryValue(*found, key) : std::string();
}

int kx_korvexresfile::getSectionInt(int section, const char* key) {
  const std::string value = getSectionString(section, key);
  return value.empty() ? -1 : leadingInt(value);
}

double kx_korvexresfile::getSectionDouble(int section, const char* key) {
  const std::string value = getSectionString(section, key);
  return value.empty() ? 0.0 : std::strtod(value.c_str(), nullptr);
}

std::string kx_korvexresfile::getQueryString(int query, const char* key) {
  if (key == nullptr || query < 1 || query > m_numQueries) return std::string();
  if (m_usingCache) return cacheValue(kSecQuery, query, key);
  const Located* found = located(kSecQuery, query);
  return found != nullptr ? memoryValue(*found, key) : std::string();
}

int kx_korvexresfile::getQueryInt(int query, const char* key) {
  const std::string value = getQueryString(query, key);
  return value.empty() ? 0 : leadingInt(value);
}

std::string kx_korvexresfile::memoryWalk(const Located& located, int ordinal, std::string* value,
                                         int query) {
  if (!located.located() || ordinal < 1 ||
      static_cast<std::size_t>(ordinal) > located.keyLines.size())
    return std::string();
  const std::string_view line = lineAt(located.keyLines[static_cast<std::size_t>(ordinal) - 1]);
  const std::string name = keyName(line, value);
  if (value != nullptr && line.substr(0, kPlaceholder.size()) == kPlaceholder)
    *value = getQueryString(query, name.c_str());
  return name;
}

std::int64_t kx_korvexresfile::sectionEnd(int section, int query) {
  // A walk of a section's keys asks at every key; the index does not change
  // while it is open.
  const bool known = section != kSecQuery && section >= 0 && section < kNumSections;
  std::int64_t& end = m_sectionEnds[static_cast<std::size_t>(known ? section : 0)];
  if (known && end >= 0) return end;
  const auto offset = static_cast<std::int64_t>(m_cache->getOffset(section, query, "=2"));
  if (known) end = offset;
  return offset;
}

std::string kx_korvexresfile::cacheWalk(int section, int query, int ordinal, int* ordinalHint,
                                        std::int64_t* offsetHint, std::int64_t* endHint,
                                        std::string* value) {
  if (!m_cache || ordinal < 1) return std::string();
  std::int64_t end = endHint != nullptr ? *endHint : 0;
  if (end == 0) {
    end = sectionEnd(section, query);
    if (endHint != nullptr) *endHint = end;
  }
  std::int64_t offset = 0;
  int count = 0;
  if (ordinalHint != nullptr && offsetHint != nullptr && ordinal > 1 && ordinal >= *ordinalHint &&
      *offsetHint > 0) {
    offset = *offsetHint;
    count = *ordinalHint - 1;
  } else {
    offset = static_cast<std::int64_t>(m_cache->getOffset(section, query, "=1"));
  }
  if (offset <= 0 || end <= 0) return std::string();
  FileLine line;
  while (offset < end) {
    const bool more = readLine(offset, line);
    if (line.text.find('=') != std::string_view::npos && ++count == ordinal) {
      const std::string name = keyName(line.text, value);
      if (ordinalHint != nullptr) *ordinalHint = ordinal + 1;
      if (offsetHint != nullptr) *offsetHint = line.nextOffset;
      return name;
    }
    if (!more || line.nextOffset <= offset) break;
    offset = line.nextOffset;
  }
  return std::string();
}

std::string kx_korvexresfile::sectionWalk(int section, int ordinal, int* ordinalHint,
                                          std::int64_t* offsetHint, std::string* value) {
  if (section < 0 || section >= kNumSections) return std::string();
  if (m_usingCache) {
    return cacheWalk(section, sectionQuery(section), ordinal, ordinalHint, offsetHint, nullptr,
                     value);
  }
  const Located* found = located(section, 0);
  if (found == nullptr) return std::string();
  const bool keyLine = found->located() && ordinal >= 1 &&
                       static_cast<std::size_t>(ordinal) <= found->keyLines.size();
  if (keyLine && ordinalHint != nullptr) *ordinalHint = ordinal + 1;
  return memoryWalk(*found, ordinal, value, 0);
}

std::string kx_korvexresfile::getSectionKey(int section, int ordinal, int* ordinalHint,
                                            std::int64_t* offsetHint) {
  return sectionWalk(section, ordinal, ordinalHint, offsetHint, nullptr);
}

std::string kx_korvexresfile::getSectionKeyValue(int section, int ordinal, int* ordinalHint,
                                                 std::int64_t* offsetHint, std::string& value) {
  value.clear();
  return sectionWalk(section, ordinal, ordinalHint, offsetHint, &value);
}

bool kx_korvexresfile::walkSectionFrom(int section, const char* key, const KeyVisit& visit) {
  if (!m_usingCache || !m_cache || key == nullptr || section < 0 || section >= kNumSections ||
      section == kSecQuery)
    return false;
  const std::uint64_t start = m_cache->getOffset(section, 0, key);
  const std::int64_t end = sectionEnd(section, 0);
  if (start == 0 || start > static_cast<std::uint64_t>(INT64_MAX) || end <= 0) return false;
  FileLine line;
  std::string value;
  for (auto offset = static_cast<std::int64_t>(start); offset < end;) {
    const bool more = readLine(offset, line);
    if (line.text.find('=') != std::string_view::npos && !visit(keyName(line.text, &value), value))
      break;
    if (!more || line.nextOffset <= offset) break;
    offset = line.nextOffset;
  }
  return true;
}

void kx_korvexresfile::walkSectionKeys(int section, const KeyVisit& visit) {
  int hint = 1;
  std::int64_t offset = 0;
  std::string value;
  for (int ordinal = 1;; ++ordinal) {
    const std::string name = getSectionKeyValue(section, ordinal, &hint, &offset, value);
    if (name.empty() && hint != ordinal + 1) break;
    if (!visit(name, value)) break;
  }
}

bool kx_korvexresfile::walkSectionLines(int section, const LineVisit& visit) {
  if (section < 0 || section >= kNumSections || section == kSecQuery) return false;
  // Blank lines say nothing: the section's own opening lines end with one.
  if (!m_usingCache) {
    const Located* found = located(section, 0);
    if (found == nullptr || !found->located()) return false;
    // From the line after the head to the boundary that ends the section.
    for (Position at = nextLine(found->start); at.found() && before(at, found->end);) {
      const std::string_view line = lineAt(at);
      if (!m_bracketForm && line.starts_with(m_form->boundaryPrefix)) break;
      if (!line.empty() && !visit(line)) break;
      const Position next = nextLine(at);
      if (!before(at, next)) break;
      at = next;
    }
    return true;
  }
  if (!m_cache) return false;
  const std::uint64_t start = m_cache->getOffset(section, 0, "=1");
  const std::int64_t end = sectionEnd(section, 0);
  if (start == 0 || start > static_cast<std::uint64_t>(INT64_MAX) || end <= 0) return false;
  FileLine line;
  for (auto offset = static_cast<std::int64_t>(start); offset < end;) {
    const bool more = readLine(offset, line);
    if (!line.text.empty() && !visit(line.text)) break;
    if (!more || line.nextOffset <= offset) break;
    offset = line.nextOffset;
  }
  return true;
}

bool kx_korvexresfile::walkQueriesFrom(int first, const QueryKeyVisit& visit) {
  if (!m_usingCache || !m_cache || first < 1 || first > m_numQueries) return false;
  const std::uint64_t start = m_cache->getOffset(kSecQuery, first, "=1");
  if (start == 0 || start > static_cast<std::uint64_t>(INT64_MAX)) return false;
  walkQueryLines(static_cast<std::int64_t>(start), Head{kSecQuery, first}, visit);
  return true;
}

void kx_korvexresfile::walkQueryLines(std::int64_t offset, Head head, const QueryKeyVisit& visit) {
  // To the end of the file, telling the sections apart by their heads as
  // the index build does.
  FileLine line;
  std::string value;
  while (offset > 0) {
    const bool more = readLine(offset, line);
    if (!more && line.text.empty() && line.nextOffset == offset) break;  // end of the file
    const std::string_view text = line.text;
    if (head.section < 0 || text.starts_with(m_form->boundaryPrefix)) {
      head = sectionHead(text);
    } else if (head.section == kSecQuery && head.query >= 1 && head.query <= m_numQueries &&
               text.find('=') != std::string_view::npos) {
      const std::string name = keyName(text, &value);
      if (!visit(head.query, name, value)) break;
    }
    if (!more || line.nextOffset <= offset) break;
    offset = line.nextOffset;
  }
}

std::string kx_korvexresfile::getQueryKeyValue(int query, int ordinal, int* ordinalHint,
                                               std::int64_t* offsetHint, std::int64_t* endHint,
                                               std::string& value) {
  value.clear();
  if (query < 1 || query > m_numQueries) return std::string();
  if (m_usingCache)
    return cacheWalk(kSecQuery, query, ordinal, ordinalHint, offsetHint, endHint, &value);
  const Located* found = located(kSecQuery, query);
  if (found == nullptr) return std::string();
  std::string name = memoryWalk(*found, ordinal, &value, query);
  if (!name.empty() && ordinalHint != nullptr) *ordinalHint = ordinal + 1;
  return name;
}

void kx_korvexresfile::walkQuerySections(
    const std::function<void(int query, const std::string& name, const std::string& value)>&
        visit) {
  std::string value;
  if (!m_usingCache) {
    const int queries = std::min(m_numQueries, static_cast<int>(m_queries.size()));
    for (int query = 1; query <= queries; ++query) {
      const Located& located = m_queries[static_cast<std::size_t>(query) - 1];
      for (std::size_t ordinal = 1; ordinal <= located.keyLines.size(); ++ordinal) {
        const std::string name = memoryWalk(located, static_cast<int>(ordinal), &value, query);
        visit(query, name, value);
      }
    }
    return;
  }
  if (!m_cache || m_numQueries < 1) return;
  const auto first = static_cast<std::int64_t>(m_cache->getOffset(kSecQuery, 1, "=1"));
  walkQueryLines(first, Head{kSecQuery, 1},
                 [&visit](int query, const std::string& name, const std::string& value) {
                   visit(query, name, value);
                   return true;
                 });
}

bool kx_korvexresfile::getNextToken(const std::string& text, std::size_t& position,
                                    std::string& token, const char* separator, bool quoted) {
  token.clear();
  if (position == kNoPosition) return false;
  std::size_t pos = std::min(position, text.size());
  pos = skipBlanks(text, pos);
  std::string search = separator != nullptr ? separator : "";
  if (quoted && pos < text.size() && text[pos] == '"') {
    ++pos;
    search.insert(0, 1, '"');
  }
  const std::size_t found = search.empty() ? std::string::npos : text.find(search, pos);
  if (found == std::string::npos) {
    token = text.substr(pos);
    position = kNoPosition;
  } else {
    token = text.substr(pos, found - pos);
    position = found + search.size();
  }
  return true;
}

}  // namespace tessolin
