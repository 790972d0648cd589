#include "kxparser/resfile/kx_korvexresfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <utility>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/resfile/kx_resfilecache.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "platform/descriptor_io.h"
#include "platform/positioned_read.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

// The file is read in pieces of this size, so that memory holds no more
// than one piece (and the unfinished line) besides the compacted text.
constexpr std::size_t kReadSize = 1000000;
// Bytes read between two questions whether the reading is still wanted.
constexpr std::uint64_t kAskStillWantedEvery = 4u << 20;

struct SectionRow {
  const char* name;  // lower case in the MIME form, upper case in brackets
  char keys;         // 'i' indexed ignoring case, 'q' quoted keys, '-' located only
  bool required;
};

constexpr SectionRow kSections[kx_korvexresfile::kNumSections] = {
    {"parameters", 'i', true},
    {"header", 'i', true},
    {"masses", 'i', true},
    {"summary", 'i', false},
    {"mixture", 'i', false},
    {"peptides", 'i', false},
    {"proteins", 'q', false},
    {"query1", 'i', false},
    {"quantitation", '-', false},
    {"unimod", '-', false},
    {"enzyme", '-', false},
    {"taxonomy", '-', false},
    {"decoy_summary", 'i', false},
    {"decoy_mixture", 'i', false},
    {"decoy_peptides", 'i', false},
    {"decoy_proteins", 'q', false},
    {"et_summary", 'i', false},
    {"et_peptides", 'i', false},
    {"spectral_library", 'i', false},
    {"library_peptides", 'i', false},
    {"library_summary", 'i', false},
    {"crosslink_summary", 'i', false},
    {"crosslink_peptides", 'i', false},
    {"crosslinking", '-', false},
    {"unimod_xl", '-', false},
    {"et_decoy_summary", 'i', false},
    {"et_decoy_peptides", 'i', false},
    {"index", 'i', true},
};

std::string upper(std::string text) {
  for (char& c : text) c = textcase::foldAscii(c);
  return text;
}

}  // namespace

bool kx_korvexresfile::hasPlainKeys(int section) {
  return section >= 0 && section < kNumSections && kSections[section].keys == 'i';
}

std::string_view kx_korvexresfile::getSectionName(int section) {
  return section >= 0 && section < kNumSections ? kSections[section].name : "";
}

const kx_korvexresfile::FormTexts& kx_korvexresfile::formTexts(bool bracket) {
  // Made once for all readers, not at every opening.
  static const FormTexts kForms[2] = {
      [] {
        FormTexts mime{{}, "Content-Type:", "--", "name=\"query", "name=\""};
        for (const SectionRow& row : kSections)
          mime.sectionNames.push_back(std::string("name=\"") + row.name + "\"");
        return mime;
      }(),
      [] {
        FormTexts brackets{{}, "\n[", "[", "[QUERY", "["};
        for (const SectionRow& row : kSections)
          brackets.sectionNames.push_back("[" + upper(row.name) + "]");
        return brackets;
      }(),
  };
  return kForms[bracket ? 1 : 0];
}

std::int64_t kx_korvexresfile::readBytes(std::uint64_t offset, char* buffer, std::size_t size) {
  // Asked between reads, not by a timer: a build reads tens of megabytes a
  // second, so a few megabytes keep the answer within a fraction of one.
  if (m_stillWanted && m_bytesSinceAsked >= kAskStillWantedEvery) {
    m_bytesSinceAsked = 0;
    m_stopped = m_stopped || !m_stillWanted();
  }
  if (m_stopped) return -1;
  const std::int64_t got = korvex::platform::readAt(m_fd, buffer, size, offset);
  if (got > 0) m_bytesSinceAsked += static_cast<std::uint64_t>(got);
  return got;
}

int kx_korvexresfile::leadingInt(std::string_view text) {
  const std::string copy(text);
  const long value = std::strtol(copy.c_str(), nullptr, 10);
  return static_cast<int>(std::clamp<long>(value, -INT_MAX, INT_MAX));
}

bool kx_korvexresfile::KeyLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(caseSensitive ? a[i] : textcase::foldAscii(a[i]));
    const auto cb = static_cast<unsigned char>(caseSensitive ? b[i] : textcase::foldAscii(b[i]));
    if (ca != cb) return ca < cb;
  }
  return a.size() < b.size();
}

kx_korvexresfile::kx_korvexresfile(const char* fileName, int flags, const char* cacheDirectory,
                                   StillWanted stillWanted)
    : m_fileName(fileName != nullptr ? fileName : ""),
      m_flags(flags),
      m_cacheDirectory(cacheDirectory != nullptr ? cacheDirectory : ""),
      m_stillWanted(std::move(stillWanted)) {
  m_sectionEnds.fill(-1);
  m_sections.resize(kNumSections);
  for (int s = 0; s < kNumSections; ++s)
    m_sections[static_cast<std::size_t>(s)].keys = KeyIndex(isQuotedSection(s));
  open();
}

kx_korvexresfile::~kx_korvexresfile() {
  m_params.reset();
  m_cache.reset();
  if (m_fd >= 0) korvex::platform::closeDescriptor(m_fd);
}

void kx_korvexresfile::addError(int number, ...) {
  va_list args;
  va_start(args, number);
  addMessageV(number, args, "", -1);
  va_end(args);
}

void kx_korvexresfile::takeMessagesFrom(kx_errs& other) {
  // Asked after every cache lookup: an empty list costs no copying.
  if (&other == this || other.count() == 0) return;
  appendFrom(other);
  other.clear();
}

int kx_korvexresfile::getNumQueries(int index) const {
  return index == 0 || index == 1 ? m_numQueries : -1;
}

bool kx_korvexresfile::isQuotedSection(int section) {
  return section == kSecProteins || section == kSecDecoyProteins;
}

void kx_korvexresfile::open() {
  const bool useCache = (m_flags & kFlagUseCache) != 0;
  if (useCache && m_cacheDirectory.empty()) {
    addError(kMsgNoCacheDirectory);
    return;
  }
  // Without a cache directory (memory mode) the cache would only derive an
  // index name from the default pattern, for nothing.
  if (!m_cacheDirectory.empty()) {
    m_cache = std::make_unique<kx_resfilecache>(m_flags, m_cacheDirectory.c_str(),
                                                m_fileName.c_str(), this);
    m_cache->createDirectoryAndOpen();
  }

  if (!kx_filesystem::status(m_fileName).exists) {
    addError(kMsgCannotOpen, m_fileName.c_str());
    return;
  }
  m_fd = korvex::platform::openRegularFileForReading(m_fileName.c_str());
  if (m_fd < 0 && (errno == ENODEV || errno == EISDIR)) {
    // A FIFO or a device is refused at once: its reading could wait or run
    // for ever.
    const std::string refused = m_fileName + " (" + korvex::platform::openFailureReason(errno) + ")";
    addError(kMsgCannotOpen, refused.c_str());
    return;
  }
  if (m_fd < 0) {
    addError(kMsgOpenFailed);
    return;
  }
  if (!korvex::platform::descriptorSize(m_fd, m_fileSize)) m_fileSize = 0;

  if (useCache) {
    if (!m_cache->isOpen() && m_cache->isValid() && !buildCacheIndex()) return;
    if (m_cache->isOpen()) enterCacheMode();
  }
  if (!m_usingCache) {
    if (!loadBlocks()) return;
    setForm(m_blocks.front().length >= kBracketHeader.size() &&
            std::string_view(m_blocks.front().data.get(), kBracketHeader.size()) == kBracketHeader);
    locateSections();
    locateQueries();
  }
  m_params = std::make_unique<kx_resfileparams>(*this);
  reportIncompleteness();
  reportInconsistency();
}

void kx_korvexresfile::setForm(bool bracket) {
  m_bracketForm = bracket;
  m_form = &formTexts(bracket);
}

bool kx_korvexresfile::loadBlocks() {
  std::uint64_t offset = 0;
  // The lines of the pieces read so far go to blocks; what follows the last
  // line feed waits here for the rest of its line. Every byte is read once,
  // however long its line: a line longer than a piece grows this text as its
  // bytes arrive, never a buffer sized in advance.
  std::string pending;
  std::uint64_t pendingOffset = 0;
  std::unique_ptr<char[]> piece;
  std::size_t pieceSize = 0;
  try {
    for (bool first = true;; first = false) {
      // Sized to what the file can still give, so a small file never costs a
      // whole piece; one byte more than the size said lets a file that grew
      // show it.
      const std::uint64_t remaining = m_fileSize > offset ? m_fileSize - offset : 0;
      const auto capacity =
          m_fileSize == 0
              ? kReadSize
              : static_cast<std::size_t>(std::min<std::uint64_t>(kReadSize, remaining + 1));
      if (capacity > pieceSize) {
        piece.reset(new char[capacity]);
        pieceSize = capacity;
      }
      // A read that fails part way (or a reader stopped) is no end of the
      // file: what was loaded would pass for the whole search.
      const std::int64_t got = readBytes(offset, piece.get(), capacity);
      if (got < 0) {
        addError(kMsgCannotRead, m_fileName.c_str());
        return false;
      }
      if (got == 0) break;
      const std::string_view data(piece.get(), static_cast<std::size_t>(got));
      if (first && data.find(kMimeHeader) == std::string_view::npos &&
          data.find(kBracketHeader) == std::string_view::npos) {
        addError(kMsgBadFormat);
        return false;
      }
      offset += data.size();
      const std::size_t lastLineFeed = data.rfind('\n');
      if (lastLineFeed == std::string_view::npos) {
        pending.append(data);
        continue;
      }
      std::string_view lines = data.substr(0, lastLineFeed + 1);
      if (!pending.empty()) {
        pending.append(lines);
        lines = pending;
      }
      if (!appendBuffer(lines, pendingOffset)) return false;
      pendingOffset += lines.size();
      pending.assign(data.substr(lastLineFeed + 1));
    }
    // The file's last line, when no line feed ends it.
    if (!pending.empty() && !appendBuffer(pending, pendingOffset)) return false;
  } catch (const std::bad_alloc&) {
    addError(kMsgOutOfMemory,
             static_cast<int>(std::min<std::size_t>(pending.size() + kReadSize + 1, 0x7FFFFFFF)));
    return false;
  }
  if (m_blocks.empty()) {
    addError(kMsgBadFormat);
    return false;
  }
  return true;
}

bool kx_korvexresfile::appendBuffer(std::string_view data, std::uint64_t fileOffset) {
  std::string compacted;
  const bool compact = data.find("Ions1") != std::string_view::npos;
  if (compact) {
    compacted.reserve(std::min<std::size_t>(data.size(), 1 << 16));
    std::size_t pos = 0;
    while (pos < data.size()) {
      std::size_t end = data.find('\n', pos);
      end = end == std::string_view::npos ? data.size() : end + 1;
      const std::string_view line = data.substr(pos, end - pos);
      if (line.substr(0, 6) == "Ions1=") {
        compacted += kPlaceholder;
        compacted += std::to_string(fileOffset + pos);
        compacted += '\n';
      } else {
        compacted += line;
      }
      pos = end;
    }
    data = compacted;
  }
  Block block;
  block.data.reset(new (std::nothrow) char[data.size() + 1]);
  if (!block.data) {
    addError(kMsgOutOfMemory, static_cast<int>(std::min<std::size_t>(data.size() + 1, 0x7FFFFFFF)));
    return false;
  }
  std::copy(data.begin(), data.end(), block.data.get());
  block.data[data.size()] = '\0';
  block.length = data.size();
  m_blocks.push_back(std::move(block));
  return true;
}

kx_korvexresfile::Position kx_korvexresfile::findText(Position from, std::string_view text) const {
  if (!from.found() || text.empty()) return Position{};
  for (auto b = static_cast<std::size_t>(from.block); b < m_blocks.size(); ++b) {
    const std::string_view block(m_blocks[b].data.get(), m_blocks[b].length);
    const std::size_t start = b == static_cast<std::size_t>(from.block) ? from.offset : 0;
    if (start > block.size()) continue;
    const std::size_t hit = block.find(text, start);
    if (hit != std::string_view::npos) return Position{static_cast<int>(b), hit};
  }
  return Position{};
}

bool kx_korvexresfile::lineBeginsWith(Position position, std::string_view text) const {
  // Blocks hold whole lines.
  const std::string_view block(m_blocks[static_cast<std::size_t>(position.block)].data.get(),
                               m_blocks[static_cast<std::size_t>(position.block)].length);
  const std::size_t lineFeed = block.rfind('\n', position.offset == 0 ? 0 : position.offset - 1);
  const std::size_t lineStart =
      lineFeed == std::string_view::npos || position.offset == 0 ? 0 : lineFeed + 1;
  return block.substr(lineStart).starts_with(text);
}

kx_korvexresfile::Position kx_korvexresfile::findSectionHead(Position from,
                                                            std::string_view name) const {
  // A bracket head is a line of its own; a MIME head is the Content-Type line.
  const std::string_view head = m_bracketForm ? name : m_form->sectionStartMarker;
  for (Position hit = findText(from, name); hit.found();
       hit = findText(Position{hit.block, hit.offset + 1}, name)) {
    if (lineBeginsWith(hit, head)) return hit;
  }
  return Position{};
}

kx_korvexresfile::Position kx_korvexresfile::findEnd(Position start) const {
  const Position lastEnd{static_cast<int>(m_blocks.size()) - 1, m_blocks.back().length};
  // Search past the section's own header text.
  Position from = start;
  from.offset += 1;
  Position marker = findText(from, m_form->sectionStartMarker);
  // Only a line that begins with the marker ends the section.
  while (marker.found() && !m_bracketForm && !lineBeginsWith(marker, m_form->sectionStartMarker)) {
    marker = findText(Position{marker.block, marker.offset + 1}, m_form->sectionStartMarker);
  }
  if (!marker.found()) return lastEnd;
  if (m_bracketForm) return marker;
  // Back over the line ends before "Content-Type:" to the boundary line's
  // last character.
  int block = marker.block;
  std::size_t offset = marker.offset;
  for (;;) {
    if (offset == 0) {
      if (block == 0) return Position{0, 0};
      --block;
      offset = m_blocks[static_cast<std::size_t>(block)].length;
      continue;
    }
    const char c = m_blocks[static_cast<std::size_t>(block)].data[offset - 1];
    if (c != '\r' && c != '\n') return Position{block, offset - 1};
    --offset;
  }
}

std::string_view kx_korvexresfile::lineAt(Position position) const {
  if (!position.found() || static_cast<std::size_t>(position.block) >= m_blocks.size())
    return std::string_view();
  const Block& block = m_blocks[static_cast<std::size_t>(position.block)];
  if (position.offset >= block.length) return std::string_view();
  std::string_view rest(block.data.get() + position.offset, block.length - position.offset);
  const std::size_t end = rest.find_first_of(std::string_view("\r\n\0", 3));
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

kx_korvexresfile::Position kx_korvexresfile::nextLine(Position position) const {
  if (!position.found()) return position;
  const Block& block = m_blocks[static_cast<std::size_t>(position.block)];
  const std::string_view rest(block.data.get(), block.length);
  const std::size_t lineFeed = rest.find('\n', position.offset);
  if (lineFeed != std::string_view::npos && lineFeed + 1 < block.length)
    return Position{position.block, lineFeed + 1};
  // The line feed ending a block (or its missing one) leads to the next block.
  if (static_cast<std::size_t>(position.block) + 1 < m_blocks.size())
    return Position{position.block + 1, 0};
  return Position{position.block, block.length};
}

bool kx_korvexresfile::before(Position a, Position b) const {
  return a.block < b.block || (a.block == b.block && a.offset < b.offset);
}

std::string_view kx_korvexresfile::lineKey(std::string_view line, bool quotedKeys) {
  if (quotedKeys) {
    // "=" ends the key only as its first character or straight after a
    // double quote, so quoted accessions may hold "="; a quoted accession
    // followed by _tax is a key of its own. The earlier of the two wins.
    if (!line.empty() && line[0] == '=') return line.substr(0, 0);
    std::size_t end = std::string_view::npos;
    const std::size_t quoted = line.find("\"=");
    if (quoted != std::string_view::npos) end = quoted + 1;
    const std::size_t tax = line.find("\"_tax=");
    if (tax != std::string_view::npos) end = std::min(end, tax + 5);
    return end == std::string_view::npos ? std::string_view(nullptr, 0) : line.substr(0, end);
  }
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::string_view(nullptr, 0);
  std::size_t end = equals;
  while (end > 0 && charclass::isBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

void kx_korvexresfile::indexLines(Located& located, bool quotedKeys, int section,
                                  std::string_view sectionName) {
  // Past the header line and the line ends after it.
  Position line = nextLine(located.start);
  for (;;) {
    const std::string_view text = lineAt(line);
    if (!text.empty() || !line.found()) break;
    const Position next = nextLine(line);
    if (!before(line, next)) break;
    line = next;
  }
  while (line.found() && before(line, located.end)) {
    const std::string_view text = lineAt(line);
    if (text.find('=') != std::string_view::npos) located.keyLines.push_back(line);
    const std::string_view key = lineKey(text, quotedKeys);
    if (key.data() != nullptr) located.keys.add(key, line);
    const Position next = nextLine(line);
    if (!before(line, next)) break;
    line = next;
  }
  for (const std::string_view key : located.keys.finish()) {
    const std::string keyText(key);
    if (section == kSecProteins) {
      addError(kMsgDuplicateAccession, keyText.c_str());
    } else {
      const std::string name(sectionName);
      addError(kMsgDuplicateKey, keyText.c_str(), name.c_str());
      if (m_keyTwice.empty()) m_keyTwice = keyTwiceText(key, sectionName);
    }
  }
}

std::vector<std::string_view> kx_korvexresfile::KeyIndex::finish() {
  const auto keyLess = [this](const auto& a, const auto& b) { return m_less(a.first, b.first); };
  std::stable_sort(m_entries.begin(), m_entries.end(), keyLess);
  m_entries.shrink_to_fit();
  std::vector<std::pair<Position, std::string_view>> again;
  for (std::size_t i = 1; i < m_entries.size(); ++i) {
    if (!keyLess(m_entries[i - 1], m_entries[i])) {
      again.emplace_back(m_entries[i].second, m_entries[i].first);
    }
  }
  std::sort(again.begin(), again.end(), [](const auto& a, const auto& b) {
    return std::make_pair(a.first.block, a.first.offset) <
           std::make_pair(b.first.block, b.first.offset);
  });
  std::vector<std::string_view> keys;
  keys.reserve(again.size());
  for (const auto& [line, key] : again) keys.push_back(key);
  return keys;
}

const kx_korvexresfile::Position* kx_korvexresfile::KeyIndex::find(std::string_view key) const {
  const auto at =
      std::lower_bound(m_entries.begin(), m_entries.end(), key,
                       [this](const std::pair<std::string_view, Position>& entry,
                              std::string_view wanted) { return m_less(entry.first, wanted); });
  return at == m_entries.end() || m_less(key, at->first) ? nullptr : &at->second;
}

void kx_korvexresfile::findSectionHeads(HeadTally& heads) {
  // A head line begins with a bracket name or with the MIME marker. One pass
  // over those lines finds the first head of each section, as
  // findSectionHead would, without reading the text once per section name;
  // within a line only the places where a name can begin are compared.
  const std::string_view namePrefix = m_form->sectionNamePrefix;
  const std::string_view opening = m_bracketForm ? namePrefix : m_form->sectionStartMarker;
  // Every head is met, also after each section's first: a section written
  // twice makes the file inconsistent.
  for (Position hit = findText(Position{0, 0}, opening); hit.found();
       hit = findText(Position{hit.block, hit.offset + 1}, opening)) {
    const Block& block = m_blocks[static_cast<std::size_t>(hit.block)];
    const std::string_view text(block.data.get(), block.length);
    if (hit.offset != 0 && text[hit.offset - 1] != '\n') continue;
    const std::size_t lineFeed = text.find('\n', hit.offset);
    const std::string_view line =
        text.substr(hit.offset, lineFeed == std::string_view::npos ? lineFeed : lineFeed - hit.offset);
    // A bracket head's name stands at the line's start only.
    const std::size_t last = m_bracketForm ? 0 : std::string_view::npos;
    for (std::size_t at = line.find(namePrefix); at <= last && at != std::string_view::npos;
         at = line.find(namePrefix, at + 1)) {
      const std::string_view rest = line.substr(at);
      for (std::size_t s = 0; s < m_sections.size(); ++s) {
        Located& section = m_sections[s];
        if (section.start.found() || !rest.starts_with(m_form->sectionNames[s])) continue;
        section.start = Position{hit.block, hit.offset + at};
      }
    }
    heads.add(sectionHead(line));
  }
}

void kx_korvexresfile::locateSections() {
  HeadTally heads;
  findSectionHeads(heads);
  for (int s = 0; s < kNumSections; ++s) {
    Located& section = m_sections[static_cast<std::size_t>(s)];
    const std::string& name = m_form->sectionNames[static_cast<std::size_t>(s)];
    if (!section.start.found()) {
      if (kSections[s].required) addError(kMsgSectionMissing, name.c_str());
      continue;
    }
    section.end = findEnd(section.start);
    if (kSections[s].keys != '-') indexLines(section, kSections[s].keys == 'q', s, name);
  }
  m_numQueries = getSectionInt(kSecHeader, "queries");
  noteInconsistency(heads.twice(), heads.highestQuery(), m_numQueries);
}

void kx_korvexresfile::locateQueries() {
  // The tables grow with the sections found, never from the header's count,
  // which a damaged file may make huge.
  const Located& first = m_sections[kSecQuery];
  Position from = first.start.found() ? first.start : Position{0, 0};
  char name[64];
  for (int n = 1; n <= m_numQueries; ++n) {
    std::snprintf(name, sizeof name, m_bracketForm ? "[QUERY%d]" : "name=\"query%d\"", n);
    Located query;
    query.keys = KeyIndex(false);
    query.start = findSectionHead(from, name);
    if (query.start.found()) query.end = findEnd(query.start);
    if (!query.located()) {
      noteMissingQueries(m_numQueries, n - 1);
      m_numQueries = n - 1;
      break;
    }
    indexLines(query, false, kSecQuery, name);
    from = query.start;
    m_queries.push_back(std::move(query));
  }
}

const kx_korvexresfile::Located* kx_korvexresfile::located(int section, int query) const {
  if (section == kSecQuery && query > 0) {
    if (query > m_numQueries || static_cast<std::size_t>(query) > m_queries.size()) return nullptr;
    return &m_queries[static_cast<std::size_t>(query) - 1];
  }
  if (section < 0 || section >= kNumSections || m_sections.empty()) return nullptr;
  return &m_sections[static_cast<std::size_t>(section)];
}

}  // namespace tessolin
