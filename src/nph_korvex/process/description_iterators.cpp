#include "nph_korvex/process/description_iterators.h"

#include <algorithm>

#include "nph_korvex/params/search_parameters.h"
#include "tessolin/jobs/kx_job.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/seq_iterator.h"

namespace korvex {

namespace {

constexpr int kOpenFlags = tessolin::CSeqIterator::kReadResidues |
                           tessolin::CSeqIterator::kReadTitles |
                           tessolin::CSeqIterator::kReadFastaTitle |
                           tessolin::CSeqIterator::kReadTaxonomy |
                           tessolin::CSeqIterator::kSequential;

}  // namespace

DescriptionIterators::DescriptionIterators(CSearchParameters& parameters,
                                           const tessolin::CJobManager& jobs, int job,
                                           int maxDescriptionLen)
    : m_parameters(parameters),
      m_jobs(jobs),
      m_job(job),
      m_maxDescriptionLen(maxDescriptionLen) {}

DescriptionIterators::~DescriptionIterators() = default;

bool DescriptionIterators::open(bool withDescriptions) {
  close();
  const std::size_t count = m_parameters.databaseNames.size();
  m_iterators.resize(count);
  // One entry counter per iterator: opening reads entry 0, later entries
  // are reached by number.
  m_counters.assign(count, -1);
  bool taxonomyFile = false;
  for (std::size_t i = 0; i < count; ++i) {
    const int type = i < m_parameters.databaseTypes.size() ? m_parameters.databaseTypes[i] : 0;
    if (type != kAminoAcidDatabase && type != kNucleicAcidDatabase) continue;
    const tessolin::CONTROL_FILE_DB* db = m_jobs.getDatabaseEntry(m_parameters.databaseNames[i]);
    if (db == nullptr) continue;
    auto iterator = std::make_unique<tessolin::CSeqIterator>();
    // No shared iterator: the search's taxonomy selection stays as it is.
    const int flags =
        withDescriptions ? kOpenFlags : kOpenFlags & ~tessolin::CSeqIterator::kReadFastaTitle;
    iterator->open(0, 0, db, 0, nullptr, nullptr, flags, false, 0, m_job, nullptr, nullptr,
                   &m_counters[i], nullptr, 0, nullptr, -1, nullptr);
    taxonomyFile = taxonomyFile || iterator->hasTaxonomyIds();
    m_iterators[i] = std::move(iterator);
  }
  return taxonomyFile;
}

void DescriptionIterators::close() { m_iterators.clear(); }

tessolin::CSeqIterator* DescriptionIterators::iterator(int database) const {
  if (database < 0 || static_cast<std::size_t>(database) >= m_iterators.size()) return nullptr;
  return m_iterators[static_cast<std::size_t>(database)].get();
}

bool DescriptionIterators::selectDatabase(int database) {
  if (iterator(database) == nullptr) return false;
  if (m_parameters.currentDatabase == database) return true;
  return m_parameters.setCurrentDatabase(database);
}

std::optional<std::string> DescriptionIterators::currentDescription(int database,
                                                                    int maxLength) const {
  const tessolin::CSeqIterator* it = iterator(database);
  if (it == nullptr || it->getFastaTitle().empty()) return std::nullopt;
  const tessolin::TAX_RULE& rule = m_parameters.descriptionRule;
  // A database without a description rule has no descriptions.
  if (rule.compiled == nullptr) return std::nullopt;
  std::vector<char> text(static_cast<std::size_t>(std::max(maxLength, 0)) + 1, '\0');
  const char* found = tessolin::extractByRule(it->getFastaTitle().c_str(), text.data(),
                                              static_cast<int>(text.size()), &rule, false);
  if (found == nullptr) return std::string();
  return std::string(found);
}

std::optional<std::string> DescriptionIterators::description(int database, int entry, int frame) {
  gotoEntry(database, entry, static_cast<std::uint32_t>(frame));
  return currentDescription(database, m_maxDescriptionLen);
}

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
    pairs.emplace_back(known ? ids[i] : -1, i < names.size() ? names[i] : std::string());
  }
  return pairs;
}

bool DescriptionIterators::hasTaxonomyFile(int database) const {
  const tessolin::CSeqIterator* it = iterator(database);
  return it != nullptr && it->hasTaxonomyIds();
}

}  // namespace korvex
