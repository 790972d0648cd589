/*
 * Reads titles, accessions and taxonomy ids of entries in the search's sequence databases, and
 * cuts descriptions out of the titles with the current database's rule. open() makes one iterator
 * per database, and a single lookup first moves that iterator to an entry, then reads whatever
 * entry it stands on. A bulk lookup instead spreads the title reading over several readers and
 * applies the rule afterwards on the calling thread. The rule comes from the shared search
 * parameters, so the database has to be selected there before a title is turned into a
 * description.
 */
#include "nph_korvex/process/description_iterators.h"

#include <algorithm>
#include <utility>

#include "nph_korvex/params/search_parameters.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/process/worker_threads.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace korvex {

using tessolin::runWorkers;
using tessolin::shareStart;
using tessolin::workersFor;

namespace {

constexpr int kOpenFlags = tessolin::CSeqIterator::kReadResidues |
                           tessolin::CSeqIterator::kReadTitles |
                           tessolin::CSeqIterator::kReadFastaTitle |
                           tessolin::CSeqIterator::kReadTaxonomy |
                           tessolin::CSeqIterator::kSequential;

// The title of entry as reader reads it; "" when the entry cannot be read,
// never the title of the entry read before.
std::string fastaTitleOf(tessolin::CSeqIterator& reader, const EntryInFrame& entry) {
  if (!reader.gotoEntry(entry.entry, entry.frame, nullptr)) return {};
  return reader.getFastaTitle();
}

}  // namespace

// Reads the titles of entries in shares, one reader per share, and returns them in the order of
// entries. Share 0 uses first; each other share opens its own reader on its worker. While the
// workers run, first belongs to share 0 alone, so shares without a reader wait until they are
// done.
std::vector<std::string> readFastaTitles(
    tessolin::CSeqIterator& first,
    const std::function<std::unique_ptr<tessolin::CSeqIterator>(std::int32_t& counter)>& openReader,
    std::span<const EntryInFrame> entries, std::size_t readers) {
  const std::size_t n = entries.size();
  std::vector<std::string> titles(n);
  const std::size_t shares = workersFor(n, readers, kEntriesPerTitleReader);
  // Shares whose reader could not be opened, for first to read.
  std::vector<std::uint8_t> left(shares, 0);
  const auto readShare = [&](std::size_t share) {
    // Declared before own, so that it outlives the reader that was given a reference to it.
    std::int32_t counter = -1;
    std::unique_ptr<tessolin::CSeqIterator> own;
    tessolin::CSeqIterator* reader = &first;
    if (share > 0) {
      own = openReader(counter);
      if (own == nullptr || !own->isOpen() || own->isAtEnd()) {
        // One byte per share, not a bit, so workers can set neighbouring flags without a data
        // race.
        left[share] = 1;
        return;
      }
      reader = own.get();
    }
    // A share ends where the next begins, so the workers write to separate elements of titles,
    // which already has its full size.
    for (std::size_t i = shareStart(n, shares, share); i < shareStart(n, shares, share + 1); ++i) {
      titles[i] = fastaTitleOf(*reader, entries[i]);
    }
  };
  runWorkers(shares, readShare);
  // Runs after the workers, one share at a time, because first can stand on only one entry. Share
  // 0 is never left over.
  for (std::size_t share = 1; share < shares; ++share) {
    if (left[share] == 0) continue;
    for (std::size_t i = shareStart(n, shares, share); i < shareStart(n, shares, share + 1); ++i) {
      titles[i] = fastaTitleOf(first, entries[i]);
    }
  }
  return titles;
}

DescriptionIterators::DescriptionIterators(CSearchParameters& parameters,
                                           const tessolin::CJobManager& jobs, int job,
                                           int maxDescriptionLen, std::function<int()> readers)
    : m_parameters(parameters),
      m_jobs(jobs),
      m_job(job),
      m_maxDescriptionLen(maxDescriptionLen),
      m_readers(std::move(readers)) {}

DescriptionIterators::~DescriptionIterators() = default;

// Reopens every database and tells whether at least one of them has taxonomy ids. The old
// iterators are destroyed first, since they were given pointers into m_counters, which is refilled
// here and must not be resized while iterators are open.
bool DescriptionIterators::open(bool withDescriptions) {
  close();
  m_withDescriptions = withDescriptions;
  const std::size_t count = m_parameters.databaseNames.size();
  m_iterators.resize(count);
  // One entry counter per iterator: opening reads entry 0, later entries
  // are reached by number.
  m_counters.assign(count, -1);
  bool taxonomyFile = false;
  for (std::size_t i = 0; i < count; ++i) {
    const tessolin::CONTROL_FILE_DB* db = databaseRecord(i);
    // The slot stays null for a database without a record, so that an index into m_iterators
    // remains the database number.
    if (db != nullptr) m_iterators[i] = openIterator(*db, &m_counters[i]);
    taxonomyFile = taxonomyFile || (m_iterators[i] != nullptr && m_iterators[i]->hasTaxonomyIds());
  }
  return taxonomyFile;
}

const tessolin::CONTROL_FILE_DB* DescriptionIterators::databaseRecord(std::size_t database) const {
  // A database with no entry in databaseTypes is treated as type 0.
  const int type =
      database < m_parameters.databaseTypes.size() ? m_parameters.databaseTypes[database] : 0;
  if (type != kAminoAcidDatabase && type != kNucleicAcidDatabase) return nullptr;
  return m_jobs.getDatabaseEntry(m_parameters.databaseNames[database]);
}

std::unique_ptr<tessolin::CSeqIterator> DescriptionIterators::openIterator(
    const tessolin::CONTROL_FILE_DB& db, std::int32_t* counter) const {
  auto iterator = std::make_unique<tessolin::CSeqIterator>();
  // No shared iterator: the search's taxonomy selection stays as it is.
  const int flags =
      m_withDescriptions ? kOpenFlags : kOpenFlags & ~tessolin::CSeqIterator::kReadFastaTitle;
  iterator->open(0, 0, &db, 0, nullptr, nullptr, flags, false, 0, m_job, nullptr, nullptr, counter,
                 nullptr, 0, nullptr, -1, nullptr);
  return iterator;
}

void DescriptionIterators::close() { m_iterators.clear(); }

tessolin::CSeqIterator* DescriptionIterators::iterator(int database) const {
  if (database < 0 || static_cast<std::size_t>(database) >= m_iterators.size()) return nullptr;
  return m_iterators[static_cast<std::size_t>(database)].get();
}

// Makes the database current in the shared parameters, which descriptionOf() takes its rule from.
// Fails for a database without an iterator, and does not set one that is already current again.
bool DescriptionIterators::selectDatabase(int database) {
  if (iterator(database) == nullptr) return false;
  if (m_parameters.currentDatabase == database) return true;
  return m_parameters.setCurrentDatabase(database);
}

std::optional<std::string> DescriptionIterators::currentDescription(int database,
                                                                    int maxLength) const {
  const tessolin::CSeqIterator* it = iterator(database);
  if (it == nullptr) return std::nullopt;
  return descriptionOf(it->getFastaTitle(), maxLength);
}

// Two kinds of nothing are kept apart: nullopt means there was no title or no rule to apply, an
// empty string means the rule found nothing in the title.
std::optional<std::string> DescriptionIterators::descriptionOf(const std::string& fastaTitle,
                                                               int maxLength) const {
  if (fastaTitle.empty()) return std::nullopt;
  const tessolin::TAX_RULE& rule = m_parameters.descriptionRule;
  // A database without a description rule has no descriptions.
  if (rule.compiled == nullptr) return std::nullopt;
  // One character more than maxLength, for the terminating null: 50 gives a buffer of 51, and a
  // negative length gives 1.
  std::vector<char> text(static_cast<std::size_t>(std::max(maxLength, 0)) + 1, '\0');
  const char* found = tessolin::extractByRule(fastaTitle.c_str(), text.data(),
                                              static_cast<int>(text.size()), &rule, false);
  if (found == nullptr) return std::string();
  return std::string(found);
}

// Leaves the iterator moved, so accession() and taxonomy() called next read from its new position.
std::optional<std::string> DescriptionIterators::description(int database, int entry, int frame) {
  gotoEntry(database, entry, static_cast<std::uint32_t>(frame));
  return currentDescription(database, m_maxDescriptionLen);
}

std::vector<std::optional<std::string>> DescriptionIterators::descriptions(
    int database, std::span<const EntryInFrame> entries) {
  tessolin::CSeqIterator* first = iterator(database);
  const tessolin::CONTROL_FILE_DB* db = databaseRecord(static_cast<std::size_t>(database));
  // The database is selected here, before the rule is applied to the titles below. Without an
  // iterator, a record or a successful selection, the base class answers instead.
  if (first == nullptr || db == nullptr || !selectDatabase(database)) {
    return ProteinDescriptionSource::descriptions(database, entries);
  }
  // The control record is looked up here, on the main thread; the readers
  // open their files on their own threads.
  const std::size_t readers = m_readers ? static_cast<std::size_t>(std::max(m_readers(), 1)) : 1;
  const std::vector<std::string> titles = readFastaTitles(
      *first, [this, db](std::int32_t& counter) { return openIterator(*db, &counter); }, entries,
      readers);
  std::vector<std::optional<std::string>> found;
  found.reserve(titles.size());
  // The rule is applied after all titles are read, on this thread, so the workers never touch the
  // description rule. Results stay in the order of entries.
  for (const std::string& title : titles) found.push_back(descriptionOf(title, m_maxDescriptionLen));
  return found;
}

// The entry number is not used: the ids and names are those of the entry the iterator stands on,
// so the caller has to go to the entry first.
ProteinDescriptionSource::Taxonomy DescriptionIterators::taxonomy(int database, int) {
  Taxonomy entryTaxonomy;
  for (auto& [id, name] : taxonomy(database)) {
    entryTaxonomy.ids.push_back(id);
    entryTaxonomy.names.push_back(std::move(name));
  }
  return entryTaxonomy;
}

void DescriptionIterators::gotoEntry(int database, int entry, std::uint32_t frame) {
  tessolin::CSeqIterator* it = iterator(database);
  if (it == nullptr || !selectDatabase(database)) return;
  it->gotoEntry(entry, static_cast<int>(frame), nullptr);
}

// The first title of the current entry, or an empty string when there is none.
std::string DescriptionIterators::accession(int database) const {
  const tessolin::CSeqIterator* it = iterator(database);
  if (it == nullptr) return {};
  std::vector<std::string> titles;
  it->getTitles(titles);
  return titles.empty() ? std::string() : titles.front();
}

std::optional<std::string> DescriptionIterators::description(int database, int maxLength) const {
  return currentDescription(database, maxLength);
}

std::vector<std::pair<int, std::string>> DescriptionIterators::taxonomy(int database) const {
  std::vector<std::pair<int, std::string>> pairs;
  const tessolin::CSeqIterator* it = iterator(database);
  if (it == nullptr) return pairs;
  // The block's i-th accession names the entry's i-th taxonomy id.
  std::vector<std::string> names;
  it->getTitles(names);
  const bool known = it->hasTaxonomyIds();
  const std::vector<std::int32_t>& ids = it->getTaxonomyIds();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // There is one pair per taxonomy id, and surplus names are dropped. Ids {5, 7} with the single
    // name A give (5, A) and (7, empty); without taxonomy ids in the database, each id becomes -1
    // but its name is kept.
    pairs.emplace_back(known ? ids[i] : -1, i < names.size() ? names[i] : std::string());
  }
  return pairs;
}

bool DescriptionIterators::hasTaxonomyFile(int database) const {
  const tessolin::CSeqIterator* it = iterator(database);
  return it != nullptr && it->hasTaxonomyIds();
}

}  // namespace korvex
