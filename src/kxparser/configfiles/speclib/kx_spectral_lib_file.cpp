/*
 * Gives numbered access to the entries of a spectral library text file, either from records parsed
 * into memory or from a cdb index stored beside the text. The constructor opens the text and tries
 * the index; a usable one replaces parsing, otherwise the text is parsed completely and an index
 * is written from the records. Without an index, load parses only as far as the requested entry
 * and continues from there on later calls. Callers count entries from 1, while the records, the
 * lookup tables and the index keys count from 0. All reads share one file stream, so each seeks to
 * its own position first.
 */
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "kxparser/common/kx_cdb_file.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_entry.h"

namespace tessolin {
namespace {

constexpr int kMsgOpenFailed = 0x100;
constexpr int kMsgNoAccession = 0x627;
constexpr int kMsgNotALibrary = 0x1D03;
constexpr int kMsgNoIndex = 0x1D04;

constexpr const char* kParserVersion = "2.8.1.1";
constexpr const char* kOtherProcessCreating = "another process is creating the cdb file";
// Start value for the minimum lengths in getStatistics.
constexpr int kNoLength = 65535;

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Shifting the value, rather than copying its memory, fixes the byte order whatever the machine:
// 1.0 has the bits 0x3FF0000000000000 and ends in the bytes F0 3F. The stored value is exact, with
// no rounding through decimal text.
std::string littleEndianBytes(double value) {
  const auto bits = std::bit_cast<std::uint64_t>(value);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(i)] = static_cast<char>(bits >> (8 * i));
  return bytes;
}

double fromLittleEndianBytes(const std::string& bytes) {
  if (bytes.size() != 8) return 0.0;
  std::uint64_t bits = 0;
  // Goes from the last byte to the first, the reverse of littleEndianBytes. The cast to unsigned
  // char is needed because a negative char would be sign-extended and set all the higher bits.
  for (int i = 7; i >= 0; --i)
    bits = (bits << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return std::bit_cast<double>(bits);
}

}  // namespace

kx_spectral_lib_file::kx_spectral_lib_file(const std::string& libraryPath,
                                           const std::string& accessionRule,
                                           const std::string& indexPath)
    : m_libraryPath(libraryPath) {
  createIndex(accessionRule, indexPath);
}

kx_spectral_lib_file::~kx_spectral_lib_file() = default;

bool kx_spectral_lib_file::hasIndex() const { return m_index && m_index->isOpen(); }

std::string kx_spectral_lib_file::indexKey(const char* prefix, int entry) const {
  return prefix + std::to_string(entry);
}

// Ends in one of three states: an open index that answers the getters, all records in memory
// without an index, or neither, in which case load reads the text on demand.
void kx_spectral_lib_file::createIndex(const std::string& accessionRule,
                                       const std::string& indexPath) {
  if (!accessionRule.empty()) {
    m_accessionRule.setPattern(accessionRule.c_str());
    m_accessionRule.compile(this);
  }
  // Binary mode keeps stream positions equal to byte offsets, which the index stores and readEntry
  // seeks to.
  m_file.open(m_libraryPath, std::ios::in | std::ios::binary);
  if (!m_file.is_open()) {
    addMessage(kMsgOpenFailed, m_libraryPath.c_str(), "reading");
    return;
  }
  if (indexPath.empty()) return;

  m_index = std::make_unique<kx_cdb_file>(indexPath.c_str(), kIndexVersion, m_libraryPath.c_str());
  std::string reason;
  if (m_index->openOrCreate(true)) {
    m_numEntries = m_index->getInt("NumEntries");
    m_numResidues = static_cast<std::uint32_t>(m_index->getInt("NumResidues"));
    m_format = m_index->getInt("LibFileFormat");
    const int modCount = m_index->getInt("NumMods");
    for (int i = 0; i < modCount; ++i) {
      std::string name = m_index->getString(indexKey("Mod:", i).c_str(), 0);
      if (!name.empty()) m_modNames.insert(std::move(name));
    }
    // The stored accessions depend on the rule, so the index is used only if its rule is the same.
    // Marking the library as fully loaded then keeps load away from the text, and m_records stays
    // empty.
    if (m_index->getString("Regex", 0) == m_accessionRule.getNameString()) {
      m_fullyLoaded = true;
      return;
    }
    // Made with another accession rule: rebuild from the text.
    m_numEntries = 0;
    // load adds to the modification names and detects the format only while it is unknown, so what
    // the old index supplied has to go first.
    m_numResidues = 0;
    m_format = 0;
    m_modNames.clear();
  } else if (m_index->lastNumber() == kx_cdb_file::kMsgLockedByOther) {
    reason = kOtherProcessCreating;
  } else if (!m_index->isValid()) {
    reason = m_index->lastText();
  }

  // An empty reason means the index may be built: it was made with another rule, or opening it
  // failed in neither of the two ways above.
  if (reason.empty()) {
    // The whole text must be parsed before the index is recreated, because writeIndex takes
    // everything from m_records.
    load(-1);
    if (!m_index->removeAndRecreate()) {
      m_index.reset();
      return;
    }
    if (m_index->lastNumber() == kx_cdb_file::kMsgLockedByOther) {
      // Another process started the same index meanwhile; its file is left alone.
      reason = kOtherProcessCreating;
    } else {
      // finishCreate runs only after every value was written. Once the index is open again,
      // hasIndex is true and the getters read from it instead of m_records.
      const bool written = writeIndex() && m_index->finishCreate();
      m_index =
          std::make_unique<kx_cdb_file>(indexPath.c_str(), kIndexVersion, m_libraryPath.c_str());
      // The entries are all in memory, so an index that fails to reopen is
      // simply not used.
      if (!written || !m_index->openOrCreate(false)) m_index.reset();
      return;
    }
  }
  // Only the index is given up here; the library stays usable through its text.
  addMessage(kMsgNoIndex, indexPath.c_str(), m_libraryPath.c_str(), reason.c_str());
  m_index.reset();
}

// Stops at the first value that cannot be written, as every further step depends on ok. Key names
// and value encodings must match what createIndex and the getters read.
bool kx_spectral_lib_file::writeIndex() {
  kx_cdb_file& index = *m_index;
  bool ok = index.putInt32("NumEntries", static_cast<std::uint32_t>(m_numEntries)) &&
            index.putInt32("NumResidues", m_numResidues) &&
            index.putInt32("LibFileFormat", static_cast<std::uint32_t>(m_format));
  const std::string rule = m_accessionRule.getNameString();
  ok = ok && index.put("Regex", rule.c_str(), 0, static_cast<std::uint32_t>(rule.size()));
  // Lengths are passed explicitly because a value may contain zero bytes, as the eight bytes of a
  // precursor m/z often do.
  const auto putText = [&index](const std::string& key, const std::string& value) {
    return index.put(key.c_str(), value.data(), static_cast<std::uint32_t>(key.size()),
                     static_cast<std::uint32_t>(value.size()));
  };
  for (int j = 0; ok && j < static_cast<int>(m_records.size()); ++j) {
    const Record& entry = m_records[static_cast<std::size_t>(j)];
    ok = index.putInt64(indexKey("ID:", j).c_str(), static_cast<std::uint64_t>(entry.offset)) &&
         putText(indexKey("Accession:", j), entry.accession) &&
         putText(indexKey("Checksum:", j), entry.checksum) &&
         putText(indexKey("Sequence:", j), entry.sequence) &&
         putText(indexKey("Mods:", j), entry.mods) &&
         putText(indexKey("PrecursorMZ:", j), littleEndianBytes(entry.precursorMz)) &&
         index.putInt32(indexKey("PrecursorCharge:", j).c_str(),
                        static_cast<std::uint32_t>(entry.precursorCharge));
  }
  ok = ok && index.putInt32("NumMods", static_cast<std::uint32_t>(m_modNames.size()));
  int i = 0;
  for (auto name = m_modNames.begin(); ok && name != m_modNames.end(); ++name, ++i)
    ok = putText(indexKey("Mod:", i), *name);
  const std::pair<const char*, const Lookup*> lookups[] = {{"SeqToID:", &m_sequenceToEntries},
                                                           {"CsumToID:", &m_checksumToEntries},
                                                           {"AccToID:", &m_accessionToEntries},
                                                           {"ModsToID:", &m_modsToEntries}};
  // Entries that share a key are stored one by one under it: if records 0 and 4 have the same
  // sequence, its "SeqToID:" key is put twice, with "0" and with "4".
  for (const auto& [prefix, lookup] : lookups)
    for (const auto& [key, entries] : *lookup)
      for (const int entry : entries) ok = ok && putText(prefix + key, std::to_string(entry));
  // The statistics are stored as finished text, since they cannot be recomputed from m_records
  // when the library is later opened through the index.
  return ok && putText("Stats", getStatistics());
}

bool kx_spectral_lib_file::readLine(std::string& line, std::int64_t& offset) {
  // Taken before the read, so it is the offset of the line's first byte.
  offset = static_cast<std::int64_t>(m_file.tellg());
  std::getline(m_file, line);
  // Without the line feed the read ran into the end of the file.
  if (m_file.fail() || m_file.eof()) return false;
  // Removing the carriage return makes files with either kind of line ending give the same lines.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string kx_spectral_lib_file::entryMarker() const {
  switch (m_format) {
    case kx_spectral_lib_format::kNistMsp:
    case kx_spectral_lib_format::kSpectraSt:
      return "Name:";
    case kx_spectral_lib_format::kMgf:
    case kx_spectral_lib_format::kMgfWithSearch:
      return "BEGIN IONS";
    default:
      return "Unknown";
  }
}

// Reads until at least the given number of entries is known, or the whole text when entries is
// negative. With 5 entries, load(3) parses three and leaves m_nextOffset at the marker line of the
// fourth, where load(5) goes on.
bool kx_spectral_lib_file::load(int entries) {
  if (m_fullyLoaded) return true;
  if (entries >= 0 && entries <= m_numEntries) return true;
  if (!m_file.is_open()) return false;

  std::string line;
  std::int64_t offset = 0;
  bool haveLine = false;
  // An earlier read may have left the end or fail flag set, and with the fail flag set seekg and
  // tellg do not work.
  m_file.clear();
  if (m_nextOffset < 0) {
    m_file.seekg(0);
    while (readLine(line, offset)) {
      // The first line recognised decides. A "### SpectraST" heading therefore wins over the
      // "Name:" lines after it, and "SEARCH=MIS" over a later "BEGIN IONS".
      if (m_format == kx_spectral_lib_format::kUnknown) {
        if (startsWith(line, "Name:"))
          m_format = kx_spectral_lib_format::kNistMsp;
        else if (startsWith(line, "### SpectraST"))
          m_format = kx_spectral_lib_format::kSpectraSt;
        else if (startsWith(line, "SEARCH=MIS"))
          m_format = kx_spectral_lib_format::kMgfWithSearch;
        else if (startsWith(line, "BEGIN IONS"))
          m_format = kx_spectral_lib_format::kMgf;
      }
      // Tested on the same line that may just have set the format, since that line can already
      // open the first entry.
      if (startsWith(line, entryMarker().c_str())) {
        haveLine = true;
        break;
      }
    }
  } else {
    m_file.seekg(m_nextOffset);
    haveLine = readLine(line, offset);
  }

  // Fetched only now because the search above may have changed the format.
  const std::string marker = entryMarker();
  while (haveLine && (entries < 0 || m_numEntries < entries)) {
    // Kept apart because readLine overwrites offset while the rest of the entry is read.
    const std::int64_t entryOffset = offset;
    std::vector<std::string> lines{line};
    haveLine = false;
    while (readLine(line, offset)) {
      // The marker line belongs to the next entry: it stays in line for the next round, and its
      // offset is remembered in case the loop stops here.
      if (startsWith(line, marker.c_str())) {
        haveLine = true;
        m_nextOffset = offset;
        break;
      }
      lines.push_back(line);
    }
    kx_spectral_lib_entry entry(std::move(lines), m_libraryPath, m_format);
    if (entry.errs().isOk()) {
      addEntry(entry, entryOffset);
      std::vector<std::string> names;
      std::vector<int> positions;
      entry.getModifications(names, positions);
      m_modNames.insert(names.begin(), names.end());
    }
    // Checked a second time because getModifications can add messages to the entry.
    if (entry.errs().isOk()) {
      appendFrom(entry.errs());
    } else {
      // A dropped entry must not make the whole library unusable: its
      // messages are kept as warnings.
      const kx_errs& problems = entry.errs();
      // Messages are numbered from 1. A severity below 2 is raised to 2 and a higher number is
      // kept.
      for (int i = 1; i <= problems.count(); ++i)
        record(problems.numberAt(i), problems.textAt(i).c_str(),
               std::max(problems.severityAt(i), 2), std::string(), -1, __LINE__, __FILE__);
    }
    // Counts the kept records only, so entry numbers have no gaps and a dropped entry does not
    // count towards the number requested.
    m_numEntries = static_cast<int>(m_records.size());
  }
  if (m_nextOffset < 0) m_nextOffset = 0;

  // No further marker line means the text is used up. The residue total is formed only at this
  // point, which is why getNumberOfResidues loads everything first.
  if (!haveLine) {
    m_fullyLoaded = true;
    // The library is already marked as fully loaded, so later calls return early and do not repeat
    // the message.
    if (m_records.empty()) {
      addMessage(kMsgNotALibrary, m_libraryPath.c_str());
      return false;
    }
    m_numResidues = 0;
    for (const Record& entry : m_records)
      m_numResidues += static_cast<std::uint32_t>(entry.sequence.size());
  }
  return true;
}

// Appends the record and enters its number in the four lookup tables that writeIndex stores.
void kx_spectral_lib_file::addEntry(kx_spectral_lib_entry& entry, std::int64_t offset) {
  Record record;
  const std::string protein = entry.getCommentValue("Protein");
  const std::string rule = m_accessionRule.getNameString();
  if (!protein.empty() && !rule.empty()) {
    record.accession = m_accessionRule.match(protein.c_str(), this, false);
    // An entry whose protein text does not match the rule is reported but still kept, with an
    // empty accession.
    if (record.accession.empty()) addMessage(kMsgNoAccession, protein.c_str(), rule.c_str());
  }
  record.checksum = entry.getChecksum();
  record.sequence = entry.getSequence();
  record.mods = entry.getCommentValue("Mods");
  record.precursorMz = entry.getPrecursorMZ();
  record.precursorCharge = entry.getCharge();
  record.offset = offset;

  // Taken before the record is appended, so it is the record's position counted from 0.
  const int number = static_cast<int>(m_records.size());
  m_sequenceToEntries[record.sequence].push_back(number);
  m_checksumToEntries[record.checksum].push_back(number);
  m_accessionToEntries[record.accession].push_back(number);
  m_modsToEntries[record.mods].push_back(number);
  m_records.push_back(std::move(record));
}

int kx_spectral_lib_file::getNumberOfEntries() {
  load(-1);
  return m_numEntries;
}

int kx_spectral_lib_file::getNumberOfResidues() {
  load(-1);
  return static_cast<int>(m_numResidues);
}

// Loads as far as needed and returns the record in memory. Null means that the number is out of
// range or that an open index has to answer instead.
const kx_spectral_lib_file::Record* kx_spectral_lib_file::knownRecord(int entry) {
  if (entry < 1) return nullptr;
  load(entry);
  if (entry > m_numEntries || hasIndex()) return nullptr;
  return &m_records[static_cast<std::size_t>(entry - 1)];
}

std::string kx_spectral_lib_file::getSequence(int entry) {
  if (const Record* found = knownRecord(entry)) return found->sequence;
  // Relies on the call above having run load, so that m_numEntries is up to date. Entry 1 is
  // stored under "Sequence:0".
  if (entry < 1 || entry > m_numEntries || !hasIndex()) return {};
  return m_index->getString(indexKey("Sequence:", entry - 1).c_str(), 0);
}

std::string kx_spectral_lib_file::getAccession(int entry) {
  if (const Record* found = knownRecord(entry)) return found->accession;
  if (entry < 1 || entry > m_numEntries || !hasIndex()) return {};
  return m_index->getString(indexKey("Accession:", entry - 1).c_str(), 0);
}

int kx_spectral_lib_file::getPrecursorCharge(int entry) {
  if (const Record* found = knownRecord(entry)) return found->precursorCharge;
  if (entry < 1 || entry > m_numEntries || !hasIndex()) return 0;
  return m_index->getInt(indexKey("PrecursorCharge:", entry - 1).c_str());
}

double kx_spectral_lib_file::getPrecursorMZ(int entry) {
  if (const Record* found = knownRecord(entry)) return found->precursorMz;
  if (entry < 1 || entry > m_numEntries || !hasIndex()) return 0.0;
  return fromLittleEndianBytes(m_index->getString(indexKey("PrecursorMZ:", entry - 1).c_str(), 0));
}

// Parses the entry anew from the text, because the records hold no peaks. Null when the number is
// out of range or the text cannot be read. Moving the stream does not disturb load, which seeks to
// its own offset.
std::unique_ptr<kx_spectral_lib_entry> kx_spectral_lib_file::readEntry(int entry) {
  std::int64_t start = -1;
  if (const Record* found = knownRecord(entry)) {
    start = found->offset;
  } else if (entry >= 1 && entry <= m_numEntries && hasIndex()) {
    start = static_cast<std::int64_t>(m_index->getOffset(indexKey("ID:", entry - 1).c_str()));
  }
  if (start < 0 || !m_file.is_open()) return nullptr;
  m_file.clear();
  m_file.seekg(start);
  std::string line;
  std::int64_t offset = 0;
  if (!readLine(line, offset)) return nullptr;
  const std::string marker = entryMarker();
  // The entry's own marker line is stored before the loop, which would otherwise stop on it at
  // once.
  std::vector<std::string> lines{line};
  while (readLine(line, offset) && !startsWith(line, marker.c_str())) lines.push_back(line);
  return std::make_unique<kx_spectral_lib_entry>(std::move(lines), m_libraryPath, m_format);
}

std::vector<std::string> kx_spectral_lib_file::getModificationNames() const {
  // Does not load anything: without an index it covers only the entries read so far.
  return {m_modNames.begin(), m_modNames.end()};
}

int kx_spectral_lib_file::findEntriesInMassRange(double low, double high) {
  // The first call collects the precursor m/z of every entry, which loads the whole library; later
  // calls reuse the collection.
  if (m_precursorMzs.empty()) {
    const int count = getNumberOfEntries();
    for (int entry = 1; entry <= count; ++entry) m_precursorMzs.insert(getPrecursorMZ(entry));
  }
  // With the limits reversed the first bound could lie behind the second, and std::distance would
  // run past the end.
  if (low > high) return 0;
  // Both limits are included: for 400, 500 and 600 the range 400 to 500 gives 2.
  return static_cast<int>(
      std::distance(m_precursorMzs.lower_bound(low), m_precursorMzs.upper_bound(high)));
}

int kx_spectral_lib_file::getLongestSequence() const {
  // Must match the label in getStatistics character by character, blanks and tab included. Reading
  // the number from that text works for records in memory and for an index alike.
  static constexpr const char* kLabel = "Length of longest sequence  :\t";
  const std::string statistics = getStatistics();
  const std::size_t found = statistics.find(kLabel);
  if (found == std::string::npos) return 0;
  return std::atoi(statistics.c_str() + found + std::strlen(kLabel));
}

std::string kx_spectral_lib_file::getStatistics() const {
  // With the index in use from the start there are no records, so the text stored by writeIndex is
  // returned.
  if (m_records.empty()) return hasIndex() ? m_index->getString("Stats", 0) : std::string();
  std::size_t longestSequence = 0;
  std::size_t shortestSequence = kNoLength;
  for (const auto& [sequence, entries] : m_sequenceToEntries) {
    longestSequence = std::max(longestSequence, sequence.size());
    shortestSequence = std::min(shortestSequence, sequence.size());
  }
  std::size_t longestAccession = 0;
  std::size_t shortestAccession = kNoLength;
  for (const Record& entry : m_records) {
    longestAccession = std::max(longestAccession, entry.accession.size());
    shortestAccession = std::min(shortestAccession, entry.accession.size());
  }
  std::string text;
  const auto line = [&text](const char* label, const std::string& value) {
    text += label;
    text += value;
    text += '\n';
  };
  line("Number of sequences         :\t", std::to_string(m_numEntries));
  line("Number of residues          :\t", std::to_string(m_numResidues));
  line("Number different sequences  :\t", std::to_string(m_sequenceToEntries.size()));
  line("Number different accessions :\t", std::to_string(m_accessionToEntries.size()));
  line("Number different peak lists :\t", std::to_string(m_checksumToEntries.size()));
  // Always 0, as load drops no entry for its length.
  line("Number of sequences too long:\t", "0");
  line("Length of longest sequence  :\t", std::to_string(longestSequence));
  line("Length of shortest sequence :\t", std::to_string(shortestSequence));
  line("Maximum Accession Length    :\t", std::to_string(longestAccession));
  line("Minimum Accession Length    :\t", std::to_string(shortestAccession));
  line("Version of Korvex Parser    :\t", kParserVersion);
  line("Type of fasta file          :\t", "SL ");
  line("Parse rule for accession    :\t", m_accessionRule.getNameString());
  line("Modifications               :\t", "");
  for (const std::string& name : m_modNames) line("    ", name);
  return text;
}

}  // namespace tessolin
