// The cache index of a results file: built by the first reader that asks
// for caching, read by every later one. It records the offset of every key
// line and of each section's first line ("=1") and boundary line ("=2"),
// and three flags about the queries.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfilecache.h"

namespace tessolin {
void kx_korvexresfile::abandonCacheIndex() {
  // Closing an index being built removes it: only a whole one ever bears
  // its name.
  m_cache->close();
  takeMessagesFrom(*m_cache);
}

int kx_korvexresfile::lastSectionNamed(std::string_view line) const {
  // Every name begins with the form's prefix: only the places that hold it
  // are compared, so a line costs one pass however long it is.
  const std::string_view prefix = m_form->sectionNamePrefix;
  int found = -1;
  for (std::size_t at = line.find(prefix); at != std::string_view::npos;
       at = line.find(prefix, at + 1)) {
    const std::string_view rest = line.substr(at);
    for (int s = kNumSections - 1; s > found; --s) {
      if (rest.starts_with(m_form->sectionNames[static_cast<std::size_t>(s)])) found = s;
    }
  }
  return found;
}

kx_korvexresfile::Head kx_korvexresfile::sectionHead(std::string_view line) const {
  const int found = lastSectionNamed(line);
  const std::size_t prefix = line.find(m_form->queryNamePrefix);
  if (found == kSecQuery || (found < 0 && prefix != std::string_view::npos)) {
    return Head{kSecQuery, leadingInt(line.substr(prefix + m_form->queryNamePrefix.size()))};
  }
  return Head{found, 0};
}

bool kx_korvexresfile::buildCacheIndex() {
  if (m_fileSize == 0) {
    addError(kMsgBadFormat);
    return false;
  }
  if (!m_cache->removeAndRecreate()) {
    takeMessagesFrom(*m_cache);
    return true;
  }
  if (m_cache->lastNumber() == kx_cdb_file::kMsgLockedByOther) {
    // Created, but another task holds its lock: not ours to fill.
    m_cache->close();
    takeMessagesFrom(*m_cache);
    return true;
  }

  int section = -1;
  int query = 0;
  HeadTally heads;
  bool header = false;
  bool hasTags = false;
  bool hasSequences = false;
  bool hasPeaks = false;
  // A store that fails leaves an index that would lack keys: it goes, and
  // the reader carries on in memory mode.
  bool stored = true;
  const auto store = [&](int s, int q, std::string_view key, std::int64_t offset) {
    if (stored) stored = m_cache->putOffset(s, q, key, static_cast<std::uint64_t>(offset));
  };
  // The key lines of the section being read, by a hash of their key, to
  // find a key written twice in it when it ends; the first such key found.
  std::vector<std::pair<std::uint64_t, std::int64_t>> sectionKeys;
  std::string keyTwice;
  const auto endSection = [&](int s, int q) {
    if (!hasPlainKeys(s)) {
      sectionKeys.clear();
      return;
    }
    const std::string name =
        s == kSecQuery ? "query" + std::to_string(q) : std::string(getSectionName(s));
    const std::string twice = keyTwiceAmong(sectionKeys, false, name);
    if (keyTwice.empty()) keyTwice = twice;
  };

  FileLine line;
  std::int64_t offset = 0;
  for (;;) {
    const bool more = readLine(offset, line);
    if (!more && line.text.empty() && line.nextOffset == offset) break;  // end of the file
    const std::string_view text = line.text;
    if (!header) {
      if (text.find(kMimeHeader) != std::string_view::npos) {
        setForm(false);
        header = true;
      } else if (text.find(kBracketHeader) != std::string_view::npos) {
        setForm(true);
        header = true;
      }
    } else {
      const bool boundary = text.substr(0, m_form->boundaryPrefix.size()) == m_form->boundaryPrefix;
      if (section >= 0 && !boundary) {
        const std::string_view key = lineKey(text, isQuotedSection(section));
        if (key.data() != nullptr) {
          store(section, query, key, line.offset);
          if (hasPlainKeys(section)) sectionKeys.emplace_back(keyHash(key, false), line.offset);
          if (section == kSecQuery) {
            hasTags = hasTags || key == "Tag1" || key == "Etag1";
            hasSequences = hasSequences || key == "Seq1" || key == "Comp1";
            if (key == "num_vals") {
              const std::size_t equals = text.find('=');
              hasPeaks = hasPeaks || leadingInt(text.substr(equals + 1)) >= 1;
            }
          }
        }
      } else {
        if (section >= 0) {
          store(section, query, "=2", line.offset);
          endSection(section, query);
          query = 0;
        }
        const Head head = sectionHead(text);
        heads.add(head);
        section = head.section;
        query = head.query;
        if (section >= 0) store(section, query, "=1", line.nextOffset);
      }
    }
    if (!stored) {
      abandonCacheIndex();
      return true;
    }
    if (!more || line.nextOffset <= offset) break;
    offset = line.nextOffset;
  }

  // A build cut short would pass for a complete index of a shorter file:
  // it goes, and the next reader builds it whole.
  if (m_stopped) {
    addError(kMsgCannotRead, m_fileName.c_str());
    abandonCacheIndex();
    return false;
  }
  if (!header) {
    addError(kMsgBadFormat);
    abandonCacheIndex();
    return false;
  }
  if (!m_cache->putInt32("==TAG", hasTags ? 1 : 0) ||
      !m_cache->putInt32("==SQ", hasSequences ? 1 : 0) ||
      !m_cache->putInt32("==MSMS", hasPeaks ? 1 : 0) || !storeHeadTally(heads, keyTwice)) {
    abandonCacheIndex();
    return true;
  }
  if (!m_cache->finishCreate() || !m_cache->isOpen()) takeMessagesFrom(*m_cache);
  return true;
}

void kx_korvexresfile::enterCacheMode() {
  m_usingCache = true;
  char head[kBracketHeader.size()];
  m_bracketForm = readBytes(0, head, sizeof head) == static_cast<std::int64_t>(sizeof head) &&
                  std::string_view(head, sizeof head) == kBracketHeader;
  for (int n = 0;; ++n) {
    const std::string duplicate = m_cache->getString(kx_resfilecache::kDuplicatesKey, n);
    if (duplicate.empty()) break;
    addError(kMsgDuplicateAccession, duplicate.c_str());
  }
  m_numQueries = getSectionInt(kSecHeader, "queries");
  readCachedInconsistency(m_numQueries);
  boundCachedQueries();
}

void kx_korvexresfile::boundCachedQueries() {
  // The header's count is the writer's word, and a damaged or crafted file
  // may say anything: callers size their tables by it, so it is held to
  // the query sections the index found, as memory mode holds it to those it
  // locates. Queries are numbered from 1 without gaps, so the last one
  // present is found in a few lookups, whatever the count says.
  const int announced = m_numQueries;
  if (announced <= 0) return;
  const auto present = [this](int query) {
    return m_cache->getOffset(kSecQuery, query, "=1") != 0;
  };
  if (present(announced)) return;
  int found = 0;
  int missing = announced;
  while (missing - found > 1) {
    const int middle = found + (missing - found) / 2;
    (present(middle) ? found : missing) = middle;
  }
  noteMissingQueries(announced, found);
  m_numQueries = found;
}

}  // namespace tessolin
