/*
 * Builds, checks and reads the file that maps a library peptide to its occurrences in one
 * database. prepareToCreate must run first: it opens the file, lets isCurrent compare the stored
 * build conditions with the present ones, and goes through rebuild to build when they differ.
 * build writes each peptide's occurrences as one text made by recordText, and getProteinsForEntry
 * turns that text back with parseRecords. The ready flag together with the error states of library
 * and index decides whether lookups return anything.
 */
#include "nph_korvex/speclib/library_fasta_index.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <locale>
#include <map>
#include <string_view>
#include <utility>

#include "kxparser/common/kx_cdb_file.h"
#include "kxparser/common/kx_filesystem.h"
#include "kxparser/common/kx_timeutils.h"
#include "kxparser/configfiles/korvexdat/kx_databases.h"
#include "kxparser/configfiles/korvexdat/kx_datfile.h"
#include "kxparser/configfiles/speclib/kx_aho_corasick.h"
#include "kxparser/configfiles/speclib/kx_spectral_lib_file.h"
#include "nph_korvex/params/engine_options.h"
#include "pal/pal_string.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/seqdb/database_stats.h"
#include "tessolin/seqdb/seq_iterator.h"
#include "tessolin/seqdb/taxonomy_choices.h"
#include "tessolin/seqdb/taxonomy_rules.h"

namespace korvex {
namespace {

// These keys share the file with the peptide keys. build writes them after the peptides, and
// isCurrent reads them to decide whether the file still fits the search.
constexpr const char* kKeyMinPepLen = "KeyMinPepLenInSearch";
constexpr const char* kKeyTaxonomy = "KeyFastaTaxonomy";
constexpr const char* kKeySize = "KeyFastaFileSize";
constexpr const char* kKeyDate = "KeyFastaFileDate";
constexpr const char* kRecordSeparator = " ~";

// The statistics file of a database: its FASTA path with the first ".fasta"
// replaced by ".stats".
std::string statsPathOf(std::string path) {
  // "/data/db1.fasta" becomes "/data/db1.stats"; a path without ".fasta" comes back unchanged.
  const std::size_t found = path.size() >= 6 ? path.find(".fasta") : std::string::npos;
  if (found != std::string::npos) path.replace(found, 6, ".stats");
  return path;
}

// An occurrence found while building: the accession is kept once per
// database entry.
struct FoundProtein {
  // Index into build's accessions list. The accession in protein stays empty until the text is
  // written, so a long title is not copied for each of its hits.
  std::size_t accession = 0;
  LibraryProtein protein;
};

}  // namespace

CLibraryFastaIndex::CLibraryFastaIndex(tessolin::kx_spectral_lib_file& library,
                                       LibraryFastaIndexSettings settings)
    : m_library(library), m_settings(std::move(settings)) {}

CLibraryFastaIndex::~CLibraryFastaIndex() = default;

std::string CLibraryFastaIndex::indexFileName(const std::string& libraryPath,
                                              const std::string& fastaName) {
  // "lib/yeast.msp" with the database "DB1" gives "lib/yeast_DB1.cdb".
  const std::size_t dot = libraryPath.rfind('.');
  return (dot == std::string::npos ? libraryPath : libraryPath.substr(0, dot)) + "_" + fastaName +
         ".cdb";
}

std::string CLibraryFastaIndex::recordText(const LibraryProtein& p) {
  // Large enough for the widest values: three 32-bit numbers of 11 characters, two 64-bit ones of
  // 20, two residues and seven spaces make 82 characters plus the terminator.
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, " %" PRId32 " %" PRId32 " %" PRId32 " %zu %zu %c %c",
                p.databaseEntry, p.libraryEntry, p.frame, p.start, p.end, p.residueBefore,
                p.residueAfter);
  return "\"" + p.accession + "\"" + numbers;
}

// Reads records such as "P1" 5 2 0 10 18 K R, with the accession in quotes, joined by the
// separator. Empty text counts as damaged, and records read before a damaged one are still
// returned.
std::vector<LibraryProtein> CLibraryFastaIndex::parseRecords(const std::string& text,
                                                             bool& damaged) {
  std::vector<LibraryProtein> proteins;
  damaged = false;
  std::size_t position = 0;
  while (position != std::string::npos) {
    // The length test comes first, so the quote is never looked for past the end of the text.
    const std::size_t closing =
        position + 5 <= text.size() && text[position] == '"' ? text.find("\" ", position + 1)
                                                             : std::string::npos;
    LibraryProtein p;
    // A record that cannot be read ends the list: appending it would name
    // a protein that is not there.
    if (closing == std::string::npos ||
        std::sscanf(text.c_str() + closing + 2, "%" SCNd32 " %" SCNd32 " %" SCNd32 " %zu %zu %c %c",
                    &p.databaseEntry, &p.libraryEntry, &p.frame, &p.start, &p.end,
                    &p.residueBefore, &p.residueAfter) != 7) {
      damaged = true;
      break;
    }
    p.accession = text.substr(position + 1, closing - position - 1);
    proteins.push_back(std::move(p));
    // The separator is searched together with the opening quote of the next record, and adding 2
    // skips the blank and the tilde so that position lands on that quote. Without a further
    // separator the position becomes npos and the loop ends.
    const std::size_t next = text.find(std::string(kRecordSeparator) + "\"", closing);
    position = next == std::string::npos ? std::string::npos : next + 2;
  }
  return proteins;
}

bool CLibraryFastaIndex::libraryIsOk() const { return m_library.isOk(); }

// An index not yet created is not an error; isReady still refuses it, because m_ready is set only
// at the end of prepareToCreate.
bool CLibraryFastaIndex::indexIsOk() const { return m_index == nullptr || m_index->isOk(); }

bool CLibraryFastaIndex::isReady() const { return m_ready && libraryIsOk() && indexIsOk(); }

// Takes the stamp from the FASTA file itself when it exists, otherwise only the date from its
// statistics file, leaving the size empty. With neither, both fields stay empty.
CLibraryFastaIndex::DatabaseStamp CLibraryFastaIndex::stampOf(
    const tessolin::CONTROL_FILE_DB* entry) const {
  DatabaseStamp stamp;
  const std::string fasta = entry != nullptr ? tessolin::fieldText(entry->fastaPath) : "";
  if (!fasta.empty() && tessolin::kx_filesystem::exists(fasta)) {
    const std::time_t modified =
        static_cast<std::time_t>(tessolin::kx_filesystem::lastModified(fasta, nullptr));
    std::tm parts{};
    char date[64] = "";
    // asctime_r ends its text with a newline, which is why the statistics branch below appends one
    // too. The date is only compared as text, so any change in its form makes existing index files
    // count as outdated.
    if (gmtime_r(&modified, &parts) != nullptr) asctime_r(&parts, date);
    stamp.date = date;
    char size[32];
    std::snprintf(size, sizeof size, "%" PRIu64,
                  static_cast<std::uint64_t>(tessolin::kx_filesystem::fileSize(fasta, nullptr)));
    stamp.size = size;
    return stamp;
  }
  tessolin::DatabaseStats stats;
  if (tessolin::readDatabaseStats(statsPathOf(fasta).c_str(), -1, stats)) {
    kxparser_internal::CTimeUtils time;
    stamp.date = time.localTimeString(stats.timeOfFastaFiles) + "\n";
  }
  return stamp;
}

bool CLibraryFastaIndex::prepareToCreate(tessolin::CJobManager* jobManager) {
  // Cleared before anything can fail, so each early return leaves the object not ready and without
  // the index of an earlier call.
  m_ready = false;
  m_index.reset();
  if (!libraryIsOk()) {
    m_errorText = "Spectral library error: " + m_library.lastText();
    return false;
  }
  m_indexPath = indexFileName(m_library.path(), m_settings.fastaName);
  if (jobManager == nullptr) return false;
  const tessolin::CONTROL_FILE_DB* entry = jobManager->selectReferenceFasta(
      m_settings.fastaName, m_settings.libraryName, nullptr, m_settings.reference);
  const DatabaseStamp stamp = stampOf(entry);
  const int minPeptideLength = getOptions().minPepLenInSearch;
  m_index = std::make_unique<tessolin::kx_cdb_file>(m_indexPath.c_str(), kVersion,
                                                    m_library.path().c_str());
  bool usable = true;
  if (!isCurrent(entry, stamp, minPeptideLength, usable)) {
    // A file that is neither current nor usable skips the rebuild and does not fail the
    // preparation by itself; the index's own error state then decides readiness.
    if (usable && !rebuild(entry, stamp, minPeptideLength)) return false;
  }
  m_ready = indexIsOk();
  return m_ready;
}

// True when the open file can be used as it is; otherwise usable tells
// whether it is to be built again (false: go on without it).
bool CLibraryFastaIndex::isCurrent(const tessolin::CONTROL_FILE_DB* entry,
                                   const DatabaseStamp& stamp, int minPeptideLength,
                                   bool& usable) {
  if (!m_index->openOrCreate(true)) {
    // Being built by another process, or beyond use: answered without it.
    usable = m_index->lastNumber() != tessolin::kx_cdb_file::kMsgLockedByOther &&
             m_index->isValid();
    return false;
  }
  // usable is still true as the caller set it, so a mismatch here or in the stamp below leads to a
  // rebuild.
  if (m_index->getInt(kKeyMinPepLen) != minPeptideLength ||
      m_index->getString(kKeyTaxonomy, 0) != m_settings.taxonomyTitle) {
    return false;
  }
  // Without a database entry there is no stamp to compare, so the file is accepted on peptide
  // length and taxonomy alone.
  if (entry == nullptr) return true;
  return m_index->getString(kKeySize, 0) == stamp.size &&
         m_index->getString(kKeyDate, 0) == stamp.date;
}

bool CLibraryFastaIndex::rebuild(const tessolin::CONTROL_FILE_DB* entry,
                                 const DatabaseStamp& stamp, int minPeptideLength) {
  // An outdated file cannot be replaced without an entry to scan, so this is checked before the
  // old file is removed.
  if (entry == nullptr) {
    m_errorText = "Failed to create job";
    return false;
  }
  if (!m_index->removeAndRecreate()) {
    m_errorText = "Error creating index file " + m_indexPath +
                  "  in prepareToCreate(): " + m_index->lastText();
    return false;
  }
  // Another process took the lock first: its file will serve later searches.
  if (m_index->lastNumber() == tessolin::kx_cdb_file::kMsgLockedByOther) return true;
  return build(*entry, stamp, minPeptideLength);
}

// Works in three steps: collect the distinct library peptides, scan the database and gather the
// hits per library entry in memory, then write one text per peptide. Expects m_index to be freshly
// recreated and open for writing.
bool CLibraryFastaIndex::build(const tessolin::CONTROL_FILE_DB& entry, const DatabaseStamp& stamp,
                               int minPeptideLength) {
  const int entries = m_library.getNumberOfEntries();
  aho_corasick::automaton automaton;
  std::map<std::string, int, std::less<>> peptides;
  for (int i = 1; i <= entries; ++i) {
    const std::string sequence = m_library.getSequence(i);
    if (sequence.empty() || static_cast<int>(sequence.size()) < minPeptideLength) continue;
    // Only the first entry with a given sequence is registered. If entries 3 and 7 share a
    // peptide, its hits are gathered under 3; a lookup for 7 still finds them, because the file is
    // keyed by sequence.
    if (peptides.emplace(sequence, i).second) automaton.add_keyword(sequence);
  }

  tessolin::kx_datfile* configuration = m_settings.configuration;
  tessolin::TAXONOMY_RULES rules;
  if (configuration != nullptr) {
    tessolin::kx_databases& databases = *configuration->getDatabases();
    const int line = databases.findDatabase(m_settings.fastaName.c_str(), true);
    if (line >= 0) {
      rules.fillFromConfig(
          configuration->getTaxonomyRules(databases.getDatabase(line)->getTaxonomyIndex()));
    }
  }
  const tessolin::TaxonomyChoice* filter = nullptr;
  tessolin::TaxonomyChoiceList choices;
  if (!m_settings.taxonomyTitle.empty()) {
    tessolin::readTaxonomyConfigFile(choices, true);
    for (const tessolin::TaxonomyChoice& choice : choices.choices) {
      // Upper and lower case are equal here and the first matching title wins, whereas isCurrent
      // compares the stored title exactly.
      if (NARROW_CHAR_PAL::compareNoCase(choice.title, m_settings.taxonomyTitle, std::locale::classic()) == 0) {
        filter = &choice;
        break;
      }
    }
    if (filter == nullptr) {
      m_errorText = "Unable to locate taxonomy: " + m_settings.taxonomyTitle +
                    " in the config/taxonomy file";
      m_index->close();
      return false;
    }
    // Everything, excluding nothing: no filter at all.
    if (filter->includeIds == std::vector<std::int32_t>{1} && filter->excludeIds.empty()) {
      filter = nullptr;
    }
  }

  std::vector<std::string> accessions;
  // Library entries count from 1, so the extra place lets the entry number serve as the index.
  std::vector<std::vector<FoundProtein>> found(static_cast<std::size_t>(entries) + 1);
  tessolin::CSeqIterator it;
  std::int32_t counter = -1;
  int flags = tessolin::CSeqIterator::kReadResidues | tessolin::CSeqIterator::kReadTitles |
              tessolin::CSeqIterator::kFrameLength | tessolin::CSeqIterator::kSequential;
  if (filter != nullptr) flags |= tessolin::CSeqIterator::kReadTaxonomy;
  it.open(0, 0, &entry, m_settings.subCluster, filter != nullptr ? &rules : nullptr, filter, flags,
          false, 0, -1, &it, nullptr, &counter, nullptr, 0, nullptr,
          tessolin::loadShared(entry.sequenceCount) - 1, nullptr);
  // The iterator already stands on the first sequence after open, so next is called only after a
  // pass; the continue statements below go through it as well.
  for (bool more = !it.isAtEnd(); more; more = it.next(nullptr)) {
    const int length = it.getFrameLength();
    if ((filter != nullptr && !it.isSelected()) || length <= 0 || it.getResidues() == nullptr) {
      continue;
    }
    const std::string_view residues(it.getResidues(), static_cast<std::size_t>(length));
    const std::vector<aho_corasick::emit> emits = automaton.find_all(residues);
    if (emits.empty()) continue;
    const char* title = it.getTitleBlock();
    accessions.emplace_back(title != nullptr ? title : "");
    for (const aho_corasick::emit& e : emits) {
      // The lookup cannot miss, because the automaton holds only keywords that were added to this
      // map.
      const int libraryEntry = peptides.find(e.keyword)->second;
      FoundProtein record;
      record.accession = accessions.size() - 1;
      LibraryProtein& p = record.protein;
      p.databaseEntry = it.getEntryNumber();
      p.libraryEntry = libraryEntry;
      p.frame = it.getFrame();
      p.start = e.start;
      p.end = e.end;
      // The end is inclusive. In MKPEPTIDER the peptide PEPTIDE has start 2 and end 8, so the
      // neighbours are K at 1 and R at 9. A dash marks the end of the sequence, which also keeps
      // the field readable, as parseRecords skips blanks before a residue.
      p.residueBefore = e.start > 0 ? residues[e.start - 1] : '-';
      p.residueAfter = e.end + 1 < residues.size() ? residues[e.end + 1] : '-';
      found[static_cast<std::size_t>(libraryEntry)].push_back(std::move(record));
    }
  }
  it.close();

  bool ok = true;
  for (int i = 1; ok && i <= entries; ++i) {
    const std::vector<FoundProtein>& records = found[static_cast<std::size_t>(i)];
    // Peptides without a hit get no record, and neither do repeated ones under their later entry
    // numbers, so each key is written at most once.
    if (records.empty()) continue;
    std::string text;
    for (const FoundProtein& record : records) {
      if (!text.empty()) text += kRecordSeparator;
      LibraryProtein p = record.protein;
      p.accession = accessions[record.accession];
      text += recordText(p);
    }
    const std::string key = m_library.getSequence(i);
    ok = m_index->put(key.c_str(), text.c_str(), static_cast<std::uint32_t>(key.size()),
                      static_cast<std::uint32_t>(text.size()));
  }
  // The build conditions are written only if every peptide was stored; the first failed write
  // skips the rest.
  ok = ok && m_index->putInt32(kKeyMinPepLen, static_cast<std::uint32_t>(minPeptideLength)) &&
       m_index->put(kKeyTaxonomy, m_settings.taxonomyTitle.c_str(), 0,
                    static_cast<std::uint32_t>(m_settings.taxonomyTitle.size())) &&
       m_index->put(kKeySize, stamp.size.c_str(), 0, static_cast<std::uint32_t>(stamp.size.size())) &&
       m_index->put(kKeyDate, stamp.date.c_str(), 0, static_cast<std::uint32_t>(stamp.date.size()));
  // finishCreate comes first in the condition so that it also runs after a failed write.
  return m_index->finishCreate() && ok;
}

// Returns an empty list when the index is not ready or not open, when the entry has no sequence,
// and when the peptide has no stored hit.
std::vector<LibraryProtein> CLibraryFastaIndex::getProteinsForEntry(int entry) const {
  if (!isReady() || m_index == nullptr || !m_index->isOpen()) return {};
  const std::string sequence = m_library.getSequence(entry);
  if (sequence.empty()) return {};
  const std::string text = m_index->getString(sequence.c_str(), 0);
  if (text.empty()) return {};
  bool damaged = false;
  std::vector<LibraryProtein> proteins = parseRecords(text, damaged);
  // The position belongs to the present search's list of databases and is not part of the stored
  // text, so it is filled in after reading.
  for (LibraryProtein& p : proteins) p.position = m_settings.position;
  return proteins;
}

}  // namespace korvex
