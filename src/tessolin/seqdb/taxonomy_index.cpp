#include "tessolin/seqdb/taxonomy_index.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kxparser/common/kx_cdb_file.h"
#include "platform/regular_file.h"
#include "tessolin/messages/error_reporter.h"
#include "tessolin/seqdb/database_files.h"
#include "tessolin/seqdb/database_stats.h"
#include "tessolin/seqdb/taxonomy_rules.h"

namespace tessolin {

namespace {

constexpr const char* kEmptyTreeText = "Empty taxonomy tree nodes. ";
// The identity of the node files the selections were computed from: the
// bits depend on the tree as much as on t00.
constexpr const char* kNodeFilesKey = "node_files";

bool contains(const std::vector<std::int32_t>& ids, int id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Reads t00 in large blocks: the whole file is read once per group.
class T00Reader {
 public:
  explicit T00Reader(std::FILE* file) : m_file(file) {}
  bool readInt(std::int32_t& value) {
    unsigned char bytes[4];
    if (std::fread(bytes, 1, 4, m_file) != 4) return false;
    value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
  }

 private:
  std::FILE* m_file;
};

}  // namespace

std::string makeTaxonomyChoiceKey(const TaxonomyChoice& choice) {
  std::string key = "Inc:";
  for (std::size_t i = 0; i < choice.includeIds.size(); ++i) {
    if (i > 0) key += ' ';
    key += std::to_string(choice.includeIds[i]);
  }
  if (!choice.excludeIds.empty()) {
    key += '_';
    for (std::size_t i = 0; i < choice.excludeIds.size(); ++i) {
      if (i > 0) key += ' ';
      key += std::to_string(choice.excludeIds[i]) + ' ';
    }
  }
  return key;
}

bool isIncluded(int id, const TaxonomyChoice& choice, const std::vector<TaxonomyNode>& tree) {
  if (id < 2) return true;
  const auto size = static_cast<std::int64_t>(tree.size());
  if (id >= size) return false;
  bool included = false;
  std::int64_t current = id;
  // A walk longer than the tree has ids has met a cycle.
  for (std::int64_t steps = 0; steps <= size; ++steps) {
    const int t = static_cast<int>(current);
    if (contains(choice.excludeIds, t)) return false;
    if (contains(choice.includeIds, t)) included = true;
    if (t == 1) return included;
    const std::int32_t parent = tree[static_cast<std::size_t>(t)].parent;
    if (parent < 1 || parent >= size) return included;
    current = parent;
  }
  return false;
}

std::string packSelectionBits(const std::vector<bool>& bits) {
  std::string packed((bits.size() + 7) / 8, '\0');
  for (std::size_t e = 0; e < bits.size(); ++e) {
    if (bits[e]) packed[e / 8] = static_cast<char>(packed[e / 8] | (1 << (e % 8)));
  }
  return packed;
}

void unpackSelectionBits(const std::string& packed, std::size_t count, std::vector<bool>& bits) {
  bits.reserve(bits.size() + count);
  for (std::size_t e = 0; e < count && e / 8 < packed.size(); ++e) {
    bits.push_back(((static_cast<unsigned char>(packed[e / 8]) >> (e % 8)) & 1) != 0);
  }
}

CTaxonomyIndex::CTaxonomyIndex(const std::string& t00Path, int entryCount, int job,
                               const TAXONOMY_RULES* rules, std::string choiceFile,
                               std::string taxonomyDirectory)
    : m_t00Path(t00Path),
      m_x00Path(replaceFileExtension(t00Path, "x00")),
      m_statsPath(replaceFileExtension(t00Path, "stats")),
      m_entryCount(entryCount),
      m_job(job),
      m_rules(rules),
      m_choiceFile(std::move(choiceFile)),
      m_taxonomyDirectory(std::move(taxonomyDirectory)) {}

CTaxonomyIndex::~CTaxonomyIndex() = default;

bool CTaxonomyIndex::openTaxonomyIndex(const TaxonomyChoice* choice, std::vector<bool>& selection) {
  selection.clear();
  if (choice == nullptr) return false;
  bool reusable = false;
  {
    kx_cdb_file index(m_x00Path.c_str(), kVersion, m_t00Path.c_str());
    // An index of another tree would select by taxa the node files no
    // longer give: it is built again, as for a changed t00.
    reusable = index.openOrCreate(true) && index.getString(kNodeFilesKey, 0) == nodeFilesIdentity();
    if (reusable) {
      const std::string bits = index.getString(makeTaxonomyChoiceKey(*choice).c_str(), 0);
      const auto count = static_cast<std::size_t>(std::max(0, index.getInt("num_sequences")));
      // A value too short for every entry is not trusted.
      if (!bits.empty() && bits.size() * 8 >= count) unpackSelectionBits(bits, count, selection);
    }
  }
  if (!reusable) createTaxonomyIndex(choice, selection);
  if (selection.empty()) {
    const TaxonomyChoice* one[] = {choice};
    std::vector<std::vector<bool>> vectors;
    if (getBoolVectorsFromT00File(one, vectors)) selection = std::move(vectors[0]);
  }
  return !selection.empty();
}

bool CTaxonomyIndex::createTaxonomyIndex(const TaxonomyChoice* choice,
                                         std::vector<bool>& selection) {
  kx_cdb_file index(m_x00Path.c_str(), kVersion, m_t00Path.c_str());
  if (!index.removeAndRecreate()) {
    errorReporter().report(536, m_job, __LINE__, __FILE__, index.lastText());
    return false;
  }
  // Another process is building it: this search goes on without it.
  if (index.lastNumber() == kx_cdb_file::kMsgLockedByOther) return false;
  // Taken before the tree is read: files changed meanwhile make the index
  // stale, never the other way round.
  const std::string nodeFiles = nodeFilesIdentity();
  TaxonomyChoiceList list;
  readTaxonomyConfigFile(list, true, m_choiceFile);
  std::fputs("Creating taxonomy index file for database...", stdout);
  std::fflush(stdout);
  errorReporter().report(83, m_job, __LINE__, __FILE__, m_x00Path);

  std::vector<const TaxonomyChoice*> group;
  std::vector<std::vector<bool>> vectors;
  for (std::size_t first = 0; first < list.choices.size(); first += kGroupSize) {
    std::fputs("...", stdout);
    std::fflush(stdout);
    group.clear();
    for (std::size_t j = first; j < list.choices.size() && j < first + kGroupSize; ++j) {
      group.push_back(&list.choices[j]);
    }
    // Without t00 the index stays incomplete and is never reused.
    if (!getBoolVectorsFromT00File(group, vectors)) return false;
    if (first == 0) {
      index.putInt32("num_sequences", static_cast<std::uint32_t>(vectors[0].size()));
      index.putInt64("num_residues", static_cast<std::uint64_t>(getResidueCount()));
    }
    for (std::size_t j = 0; j < group.size(); ++j) {
      const std::string packed = packSelectionBits(vectors[j]);
      const std::string key = makeTaxonomyChoiceKey(*group[j]);
      index.put(key.c_str(), packed.data(), static_cast<std::uint32_t>(key.size()),
                static_cast<std::uint32_t>(packed.size()));
      if (choice != nullptr && selection.empty() && group[j]->sameIds(*choice)) {
        selection = vectors[j];
      }
    }
  }
  // Without a taxonomy tree (node files missing or bad) the bits select only
  // the entries without a taxon: right for this search, wrong to keep. Left
  // unfinished, the index is built again once the node files are there.
  if (m_treeLoaded && m_tree.empty()) {
    std::fputs(errorReporter().lineBreak(), stdout);
    std::fflush(stdout);
    return false;
  }
  if (list.choices.empty()) {
    index.putInt32("num_sequences", static_cast<std::uint32_t>(std::max(0, m_entryCount)));
    index.putInt64("num_residues", static_cast<std::uint64_t>(getResidueCount()));
  }
  index.put(kNodeFilesKey, nodeFiles.c_str());
  const bool finished = index.finishCreate();
  std::fputs(errorReporter().lineBreak(), stdout);
  std::fflush(stdout);
  return finished;
}

std::string CTaxonomyIndex::nodeFilesIdentity() const {
  return taxonomyNodeFilesIdentity(m_rules != nullptr ? &m_rules->section : nullptr,
                                   m_taxonomyDirectory);
}

void CTaxonomyIndex::loadTree() {
  if (m_treeLoaded) return;
  m_treeLoaded = true;
  std::string errorText;
  TaxonomyTreeHandle handle =
      openTaxonomyTree(m_job, m_rules != nullptr ? &m_rules->section : nullptr, errorText, true,
                       m_taxonomyDirectory);
  // The tree's own errors were reported as they were found.
  if (!handle.loaded && errorText.rfind(kEmptyTreeText, 0) == 0) {
    errorReporter().report(539, m_job, __LINE__, __FILE__, errorText);
  }
  if (!handle.loaded) {
    // Without a tree no taxon belongs to the choice: the search would look
    // at nearly nothing and call that a result. Searches check the node
    // files before they start; this stops one whose files changed since.
    const kx_taxonomyrules* rules = m_rules != nullptr ? &m_rules->section : nullptr;
    std::string why = unreadableTaxonomyNodeFile(rules, m_taxonomyDirectory);
    if (why.empty()) why = "no taxonomy tree: " + errorText.substr(0, errorText.find('\n'));
    errorReporter().report(403, m_job, __LINE__, __FILE__, why);
  }
  if (handle.loaded) m_tree = std::move(handle.nodes);
}

bool CTaxonomyIndex::getBoolVectorsFromT00File(std::span<const TaxonomyChoice* const> choices,
                                               std::vector<std::vector<bool>>& vectors) {
  if (choices.size() > kGroupSize) {
    // A caller that does not group its choices is broken; no search may go
    // on with a selection that silently misses choices.
    std::printf("Calling getBoolVectorsFromT00File with invalid parameter at line %d of %s\n",
                __LINE__, __FILE__);
    std::fflush(stdout);
    std::exit(EXIT_FAILURE);
  }
  vectors.assign(choices.size(), {});
  std::FILE* file = korvex::platform::openFileStream(m_t00Path.c_str(), "rb");
  if (file == nullptr) {
    const int error = errno;
    errorReporter().report(47, m_job, __LINE__, __FILE__, m_t00Path,
                           korvex::platform::openFailureReason(error));
    return false;
  }
  loadTree();
  std::vector<std::uint32_t> masks(m_tree.size(), 0);
  for (std::size_t t = 0; t < m_tree.size(); ++t) {
    if (m_tree[t].parent == 0) continue;
    for (std::size_t j = 0; j < choices.size(); ++j) {
      if (isIncluded(static_cast<int>(t), *choices[j], m_tree)) masks[t] |= 1u << j;
    }
  }
  const std::uint32_t all = choices.size() == kGroupSize ? 0xFFFFFFFFu : (1u << choices.size()) - 1;
  for (auto& v : vectors) v.reserve(static_cast<std::size_t>(std::max(0, m_entryCount)));
  T00Reader reader(file);
  bool intact = true;
  for (int e = 0; e < m_entryCount; ++e) {
    std::uint32_t bits = 0;
    std::int32_t count = 0;
    // A damaged record selects nothing, here and after it.
    intact = intact && reader.readInt(count) && count >= 0;
    for (std::int32_t i = 0; intact && i < count; ++i) {
      std::int32_t id = 0;
      if (!reader.readInt(id)) {
        intact = false;
        break;
      }
      if (count == 1 && id == 1) bits = all;
      if (id >= 0 && static_cast<std::size_t>(id) < masks.size())
        bits |= masks[static_cast<std::size_t>(id)];
    }
    if (!intact) bits = 0;
    for (std::size_t j = 0; j < choices.size(); ++j) vectors[j].push_back(((bits >> j) & 1) != 0);
  }
  std::fclose(file);
  return true;
}

std::int64_t CTaxonomyIndex::getResidueCount() {
  if (m_residueCount == 0) {
    DatabaseStats stats;
    if (readDatabaseStats(m_statsPath.c_str(), m_job, stats)) m_residueCount = stats.numResidues;
  }
  return m_residueCount;
}

std::unique_ptr<TaxonomyIndex> makeTaxonomyIndex(const std::string& t00Path, int entryCount,
                                                 int job, const TAXONOMY_RULES* rules) {
  return std::make_unique<CTaxonomyIndex>(t00Path, entryCount, job, rules);
}

}  // namespace tessolin
