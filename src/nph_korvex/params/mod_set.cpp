// The modification sets of a component: building them, their per-chunk
// bounds, and their numbering in the main component.
#include <algorithm>
#include <memory>

#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/mass_component.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "tessolin/cluster/cluster_config.h"

namespace korvex {

namespace {

// Raised by buildErrorTolerantList when a manual error-tolerant search names no accession or more
// than errTolMaxAccessions; buildSet turns it into -1.
constexpr tessolin::EngineMessageNumber<int> kTooManyAccessions{365};
// Bounds of a set without residues: above and below every real residue.
constexpr std::int32_t kNoResidueMin = 0xBA0000;  // 186 Da
constexpr std::int32_t kNoResidueMax = 0x380000;  // 56 Da

// One modification on the N-terminus and one on the C-terminus do not count as the same, which is
// what lets combineSetModifications pair them.
bool sameTerminus(const CModification& a, const CModification& b) {
  return (a.changesNTerm && b.changesNTerm) || (a.changesCTerm && b.changesCTerm);
}

// A non-zero entry in a mass table marks a letter as changed. Both mass types are compared, so the
// answer does not depend on the type the search uses.
bool shareLetter(const CModification& a, const CModification& b) {
  for (std::size_t i = 0; i < 26; ++i) {
    if ((a.residueMassMono[i] != 0.0 && b.residueMassMono[i] != 0.0) ||
        (a.residueMassAvg[i] != 0.0 && b.residueMassAvg[i] != 0.0)) {
      return true;
    }
  }
  return false;
}

// Compares masses exactly and leaves out title and code: two combinations that weigh the same
// everywhere cannot be told apart by mass, so the pairing step keeps just one.
bool sameMasses(const CModification& a, const CModification& b) {
  return a.changesNTerm == b.changesNTerm && a.nTermMasses[0] == b.nTermMasses[0] &&
         a.nTermMasses[1] == b.nTermMasses[1] && a.changesCTerm == b.changesCTerm &&
         a.cTermMasses[0] == b.cTermMasses[0] && a.cTermMasses[1] == b.cTermMasses[1] &&
         a.residueMassMono == b.residueMassMono && a.residueMassAvg == b.residueMassAvg;
}

// Gives the smallest flagged character code, or 0 when no site is flagged. It identifies the site
// of an entry once splitting has reduced it to one.
int lowestSite(const CModification& m) {
  for (int c = 0; c < 256; ++c) {
    if (m.residueFlags[static_cast<std::size_t>(c)] != 0) return c;
  }
  return 0;
}

// Not split before split; not shadowed before shadowed; then by number.
bool compareResidueModifications(const CModification* a, const CModification* b) {
  if (a->splitIntoSingles != b->splitIntoSingles) return !a->splitIntoSingles;
  if (a->overlapsOther != b->overlapsOther) return !a->overlapsOther;
  return a->code < b->code;
}

// The caller owns the copy, which shares the mass table of the original; that table must outlive
// both.
CModification* fullCopy(const CModification& m) {
  auto* copy = new CModification(m.masses);
  copy->copyFrom(m, true, true);
  return copy;
}

void deleteAll(std::vector<CModification*>& list) {
  for (CModification* m : list) delete m;
  list.clear();
}

// Only ever extends the range, so the caller's starting values stay inside it: from 0 and 0, a
// value of -5 gives -5 and 0.
void widen(std::int32_t value, std::int32_t& low, std::int32_t& high) {
  low = std::min(low, value);
  high = std::max(high, value);
}

}  // namespace

// Builds a set from copies of the variable modifications, so the originals remain for the next
// chunk and for addQuerySet. The set is filed under the titles of the variable modifications
// alone; titles from queryModifications do not enter the key.
bool CMassComponent::setupModifications(bool errorTolerant) {
  std::vector<CModification*> mods;
  std::set<std::string> titleSet;
  std::vector<std::string> titleList;
  for (const CModification* v : variableModifications) {
    mods.push_back(fullCopy(*v));
    titleSet.insert(v->title);
    titleList.push_back(v->title);
  }
  // These pointers are handed over, not copied. The list is cleared at once so that the new set is
  // their single owner.
  mods.insert(mods.end(), queryModifications.begin(), queryModifications.end());
  queryModifications.clear();
  const int index = buildSet(errorTolerant, std::move(mods));
  if (index < 0) return false;
  setIndexByTitles[titleSet] = index;
  // setTitles is indexed by set number, so it has to grow by one entry for every set that is kept,
  // here and in addQuerySet.
  setTitles.push_back(titleList);
  return true;
}

// Takes over mods on every path. Going over the number limit frees all lists before anything is
// stored. After message 365 the set is still stored, so the component owns its lists, and only the
// returned index is -1.
int CMassComponent::buildSet(bool errorTolerant, std::vector<CModification*> mods) {
  prepareVariableModifications(massType, mods, fixedCount, fixedModifications.data());
  std::vector<CModification*> terminals;
  std::vector<CModification*> residues;
  int singleTerminals = 0;
  int distinct = 0;
  // The next free number. After combining, next - 1 is the highest number handed out: 100 as the
  // next number passes with 99 used, while 101 is refused.
  int next = 1;
  combineSetModifications(mods, terminals, singleTerminals, residues, distinct, next);
  // Results files print numbers below kMaxSetNumber and the output tables
  // are indexed by them.
  if (next - 1 >= kMaxSetNumber) {
    deleteAll(mods);
    deleteAll(terminals);
    deleteAll(residues);
    reportTooManyVariableMods(kMaxSetNumber - 1);
    return -1;
  }
  if (!mods.empty()) hasSetModifications = true;
  // Entry 0 holds the fixed modifications alone, so it takes a second entry to show that a
  // variable terminal modification exists.
  if (terminals.size() >= 2) hasTerminalCombinations = true;
  if (!residues.empty()) hasResidueModifications = true;
  for (const CModification* m : residues) notePeptideLosses(*m);
  for (const CModification* m : terminals) notePeptideLosses(*m);

  bool ok = true;
  std::vector<CModification*> candidates = buildErrorTolerantList(errorTolerant, mods, ok);
  for (const CModification* m : candidates) notePeptideLosses(*m);

  const bool mono = massType == 0;
  std::vector<double> losses;
  // Collects residue, N-terminal and C-terminal losses from the lists of the current mass type
  // only. The fixed modifications contribute too, since their losses apply in every set.
  const auto gather = [&](const CModification& m) {
    for (const auto* list : {&m.residueLossMonoD, &m.nTermLossMonoD, &m.cTermLossMonoD}) {
      if (mono) losses.insert(losses.end(), list->begin(), list->end());
    }
    for (const auto* list : {&m.residueLossAvgD, &m.nTermLossAvgD, &m.cTermLossAvgD}) {
      if (!mono) losses.insert(losses.end(), list->begin(), list->end());
    }
  };
  for (const CModification* m : mods) gather(*m);
  for (int i = 0; i < fixedCount; ++i) {
    if (const CModification* f = fixedModifications[static_cast<std::size_t>(i)]) gather(*f);
  }
  // Sorted ascending; equal losses from different modifications are kept as separate entries.
  std::stable_sort(losses.begin(), losses.end());
  if (!losses.empty()) hasNeutralLossMasses = true;

  // From here each per-set vector gains one entry, so the same index is valid in all of them. A
  // new per-set vector must be extended here and emptied in clearTables.
  const int index = setCount++;
  // Each size is read before its list is moved away; the reverse order would record 0.
  setModificationCount.push_back(static_cast<int>(mods.size()));
  setModifications.push_back(std::move(mods));
  // The index of the last entry, not a count: it is 0 when only the fixed combination exists.
  lastTerminalCombination.push_back(static_cast<int>(terminals.size()) - 1);
  singleTerminalCount.push_back(singleTerminals);
  terminalCombinations.push_back(std::move(terminals));
  residueModificationCount.push_back(static_cast<int>(residues.size()));
  distinctResidueModCount.push_back(distinct);
  residueModifications.push_back(std::move(residues));
  errorTolerantSetModCount.push_back(static_cast<int>(candidates.size()));
  errorTolerantSetMods.push_back(std::move(candidates));
  neutralLossMasses.resize(static_cast<std::size_t>(setCount));
  neutralLossMasses[static_cast<std::size_t>(index)] = std::move(losses);
  return ok ? index : -1;
}

// Works in a fixed order: number the modifications and divide them into terminal and residue ones,
// pair the terminal ones, split residue modifications that clash, shadow the clashes that remain,
// then sort and group. Each step relies on the flags or the order left by the one before.
void CMassComponent::combineSetModifications(std::vector<CModification*>& mods,
                                             std::vector<CModification*>& terminals,
                                             int& singleTerminals,
                                             std::vector<CModification*>& residues, int& distinct,
                                             int& next) {
  // Entry 0 stands for a peptide with no variable terminal modification, so it carries the fixed
  // ones only and takes no number of its own.
  auto* base = new CModification(&masses);
  base->copyFrom(*combinedFixed, true, false);
  terminals.push_back(base);
  next = 1;
  // Terminal and residue modifications share one number sequence in list order. A residue, an
  // N-terminal and another residue modification become 1, 2 and 3, and the first pair would be 4.
  for (const CModification* m : mods) {
    if (m->changesNTerm || m->changesCTerm) {
      auto* t = new CModification(&masses);
      // Starts from the combined fixed modifications and adds the variable one, so the entry
      // describes both ends completely and the search need not add the fixed part again.
      t->copyFrom(*combinedFixed, false, false);
      t->code = next;
      t->combineWith(*m, true);
      t->setMassType(massType);
      // A positive group number marks a query's own modification; mapSetsToMain and
      // renumberOwnCodes depend on finding it here.
      t->groupNumber = m->groupNumber;
      t->baseModification = m->baseModification;
      if (m->changesNTerm) t->nTermCode = next;
      if (m->changesCTerm) t->cTermCode = next;
      terminals.push_back(t);
    } else {
      CModification* r = fullCopy(*m);
      r->code = next;
      r->groupNumber = m->groupNumber;
      residues.push_back(r);
    }
    ++next;
  }
  // Entries 1 to singles are the single modifications and pairs come after them. mapFixedToMain,
  // mapSetsToMain and renumberOwnCodes use this boundary to leave out the pairs.
  const std::size_t singles = terminals.size() - 1;
  singleTerminals = static_cast<int>(singles);

  // Both loops stop at singles although the list grows, so a pair is not combined again. With
  // N-terminal 1, C-terminal 2 and N-terminal 3, the pairs tried are 1 with 2 and then 2 with 3; 1
  // and 3 claim the same end.
  for (std::size_t j = 1; j <= singles; ++j) {
    for (std::size_t k = 1; k < j; ++k) {
      if (sameTerminus(*terminals[j], *terminals[k])) continue;
      if (shareLetter(*terminals[j], *terminals[k])) continue;
      CModification* pair = fullCopy(*terminals[k]);
      // The number is used up even if the pair turns out to be known and is deleted. Pair numbers
      // can therefore have gaps, and dropped pairs count towards the limit checked in buildSet.
      pair->code = next++;
      pair->combineWith(*terminals[j], true);
      pair->setMassType(massType);
      const bool known = std::any_of(terminals.begin(), terminals.end(),
                                     [&](const CModification* e) { return sameMasses(*e, *pair); });
      if (known) {
        delete pair;
      } else {
        terminals.push_back(pair);
      }
    }
  }

  // Two modifications that share a letter clash only on that letter. Splitting them into one-site
  // entries lets the rest of their sites stay usable. Appended entries are visited by the outer
  // loop as well, but with a single site they are not split again.
  for (std::size_t j = 1; j < residues.size(); ++j) {
    for (std::size_t k = 0; k < j; ++k) {
      if (sameTerminus(*residues[k], *residues[j]) || !shareLetter(*residues[k], *residues[j])) {
        continue;
      }
      // splitBySite appends to residues: re-read the entries by index.
      if (residues[k]->residueCount > 1 && !residues[k]->splitIntoSingles) {
        splitBySite(*residues[k], residues);
      }
      if (residues[j]->residueCount > 1 && !residues[j]->splitIntoSingles) {
        splitBySite(*residues[j], residues);
      }
    }
  }

  // Of two entries on the same letter the one with the higher number is shadowed. The originals
  // that were split are passed over, because their one-site copies take part instead.
  for (std::size_t j = 1; j < residues.size(); ++j) {
    for (std::size_t k = 0; k < j; ++k) {
      CModification& a = *residues[j];
      CModification& b = *residues[k];
      if (a.splitIntoSingles || b.splitIntoSingles || sameTerminus(a, b) || !shareLetter(a, b)) {
        continue;
      }
      if (a.code > b.code) {
        a.overlapsOther = true;
      } else {
        b.overlapsOther = true;
      }
    }
  }

  // When two entries have the same title and the shadowed one holds the lower number, the numbers
  // change places, for example 2 and 5 become 5 and 2, so the unshadowed split-off entry carries
  // the lower one. This has to precede the sort, which orders by number.
  for (std::size_t l = 1; l < residues.size(); ++l) {
    for (std::size_t m = 0; m < residues.size(); ++m) {
      CModification& a = *residues[l];
      CModification& b = *residues[m];
      if (a.title == b.title && !a.splitOff && b.splitOff && a.overlapsOther && !b.overlapsOther &&
          a.code < b.code) {
        std::swap(a.code, b.code);
      }
    }
  }

  if (residues.size() >= 2) {
    std::stable_sort(residues.begin(), residues.end(), compareResidueModifications);
  }
  // After the sort the list runs: unshadowed entries, shadowed entries, split originals. end
  // becomes the index of the first split original, or stays at the list's size when nothing was
  // split.
  std::size_t end = residues.size();
  int count = 0;
  for (std::size_t i = 0; i < residues.size(); ++i) {
    CModification& r = *residues[i];
    if (r.splitIntoSingles) {
      end = i;
      break;
    }
    // Unshadowed entries lead the list, so each one's index equals the count so far and names its
    // own group.
    if (!r.overlapsOther) {
      r.overlapGroup = static_cast<int>(i);
      ++count;
      continue;
    }
    // A shadowed entry joins the group of the unshadowed entry on the same site. For S(1), T(1),
    // Y(2) and a shadowed T(2), count is 3 and the last entry gets group 1, the index of T(1).
    // Without a match the group stays -1.
    r.overlapGroup = -1;
    for (int t = 0; t < count && r.overlapGroup == -1; ++t) {
      if (lowestSite(r) == lowestSite(*residues[static_cast<std::size_t>(t)])) r.overlapGroup = t;
    }
  }
  // The split originals served only as sources for their copies; they are freed before the list is
  // cut, since resizing would not delete them.
  for (std::size_t i = end; i < residues.size(); ++i) delete residues[i];
  residues.resize(end);
  distinct = count;
}

// Appends one copy per site, from the lowest character code upwards, and at most residueCount
// copies; a negative count gives none. The original stays in the list, marked, until the end of
// combineSetModifications.
void CMassComponent::splitBySite(CModification& modification,
                                 std::vector<CModification*>& residues) {
  std::vector<int> sites;
  for (int c = 0; c < 256; ++c) {
    if (modification.residueFlags[static_cast<std::size_t>(c)] != 0) sites.push_back(c);
  }
  const std::size_t count =
      std::min(sites.size(), static_cast<std::size_t>(std::max(modification.residueCount, 0)));
  // The mark keeps the calling loop from splitting this entry a second time and sends it to the
  // end of the sort, where it is removed.
  modification.splitIntoSingles = true;
  for (std::size_t i = 0; i < count; ++i) {
    CModification* copy = fullCopy(modification);
    copy->splitIntoSingles = false;
    // Clears every site but the copy's own, running over all sites and not just the first count of
    // them.
    for (std::size_t other = 0; other < sites.size(); ++other) {
      if (other != i) copy->clearSlot(static_cast<char>(sites[other]));
    }
    copy->residueCount = 1;
    residues.push_back(copy);
  }
}

// Returns copies owned by the caller. Outside error-tolerant work they come back unfiltered and
// unprepared. ok is only ever set to false, so the caller must start it as true.
std::vector<CModification*> CMassComponent::buildErrorTolerantList(
    bool errorTolerant, const std::vector<CModification*>& mods, bool& ok) {
  std::vector<CModification*> candidates;
  for (const CModification* e : errorTolerantModifications) candidates.push_back(fullCopy(*e));
  const CSearchParameters& parameters = getSearchParameters(context);
  if (!errorTolerant && !parameters.manualErrorTolerant) return candidates;
  // A candidate already fixed, or already variable in this set, would add nothing as an
  // unsuspected modification. The predicate deletes the object itself, because erasing a pointer
  // from the vector does not free it.
  std::erase_if(candidates, [&](CModification* e) {
    bool taken = hasFixedTitle(e->title);
    for (const CModification* m : mods) taken = taken || m->title == e->title;
    if (taken) delete e;
    return taken;
  });
  for (CModification* e : candidates) e->setMassType(massType);
  prepareVariableModifications(massType, candidates, fixedCount, fixedModifications.data());
  // A limit of 0 or less switches the check off. With a limit of 10, a manual search passes with 1
  // to 10 accessions; none at all, or 11, ends it.
  const int allowed = getOptions().errTolMaxAccessions;
  if (parameters.manualErrorTolerant && allowed > 0 &&
      (parameters.accessions.empty() || static_cast<int>(parameters.accessions.size()) > allowed)) {
    reportSearchMessage(kTooManyAccessions, __LINE__, __FILE__, allowed);
    ok = false;
  }
  return candidates;
}

// Queries whose lists name the same titles share one set, whatever the order or repetition. The
// first such query builds the set; later ones only record its index and how its list positions
// translate into their own.
int CMassComponent::addQuerySet(const tessolin::kx_umod_configfile& unimod, int query,
                                const std::vector<const tessolin::kx_modification*>& definitions,
                                bool errorTolerant) {
  std::set<std::string> titleSet;
  std::vector<std::string> titleList;
  for (const tessolin::kx_modification* d : definitions) {
    titleSet.insert(d->getTitle());
    // Repeated titles stay in this list, so an index here matches the position k that becomes a
    // modification's group number below.
    titleList.push_back(d->getTitle());
  }
  const auto known = setIndexByTitles.find(titleSet);
  if (known != setIndexByTitles.end()) {
    const int index = known->second;
    setIndexByQuery.emplace(query, index);
    const std::vector<std::string>& setList = setTitles[static_cast<std::size_t>(index)];
    // Translates the set's list positions into this query's, both counted from 1; slot 0 means no
    // position. If the set was built from A, B and this query lists B, A, the table is 0, 2, 1.
    std::vector<int> positions(setList.size() + 1, 0);
    for (std::size_t k = 0; k < setList.size(); ++k) {
      const auto at = std::find(titleList.begin(), titleList.end(), setList[k]);
      if (at != titleList.end()) positions[k + 1] = static_cast<int>(at - titleList.begin()) + 1;
    }
    queryPositionMap.emplace(query, std::move(positions));
    return index;
  }

  const tessolin::CLUSTER_CONFIG& cluster = tessolin::clusterConfig();
  // The limit is lifted when the cluster is enabled and the role is not -1; collectVariableMods
  // applies the same test.
  const bool limited = !(cluster.enabled != 0 && cluster.role != -1);
  // The limit covers search-wide and own modifications together. With a limit of 9 and 7
  // search-wide ones, the first two distinct titles of the query fit and a third is left out.
  const int limit = variableModLimit();
  std::vector<CModification*> mods;
  for (const CModification* v : variableModifications) mods.push_back(fullCopy(*v));
  std::set<std::string> seen;
  int taken = 0;
  for (std::size_t k = 0; k < definitions.size(); ++k) {
    const std::string& title = definitions[k]->getTitle();
    // A repeated title is skipped while k still advances, so A, A, B gives the group numbers 1 and
    // 3.
    if (!seen.insert(title).second) continue;
    // Over the limit a query's modification is left out without a message.
    if (limited && static_cast<int>(variableModifications.size()) + taken + 1 > limit) continue;
    ++taken;
    // The definition is read again by title from the configuration passed in, so the masses follow
    // that configuration rather than the definition in the query's list.
    tessolin::kx_modification fresh;
    fresh.setFromUnimod(title, unimod);
    auto* m = new CModification(&masses);
    buildModificationTables(*m, fresh, CModification::kVariable);
    m->groupNumber = static_cast<int>(k) + 1;
    mods.push_back(m);
  }
  // buildSet has taken the modifications even when it fails, so there is nothing to free here, and
  // no title or query is recorded for a failed set.
  const int index = buildSet(errorTolerant, std::move(mods));
  if (index < 0) return -1;
  setIndexByTitles[titleSet] = index;
  setIndexByQuery[query] = index;
  setTitles.push_back(titleList);
  return index;
}

int CMassComponent::setIndexForQuery(int query) const {
  if (setCount == 1) return 0;
  const auto at = setIndexByQuery.find(query);
  return at != setIndexByQuery.end() ? at->second : 0;
}

// Gathers one copy of each title over all sets, in set order, so set 0 comes first and is the last
// to lose entries to the limit. Earlier copies are deleted first, which allows repeated calls.
void CMassComponent::collectVariableMods() {
  deleteAll(allVariableModifications);
  const tessolin::CLUSTER_CONFIG& cluster = tessolin::clusterConfig();
  const bool limited = !(cluster.enabled != 0 && cluster.role != -1);
  // A negative limit is raised to 0, since converting it to an unsigned size would turn it into a
  // huge one.
  const std::size_t limit = static_cast<std::size_t>(std::max(variableModLimit(), 0));
  std::set<std::string> titles;
  for (const std::vector<CModification*>& set : setModifications) {
    for (const CModification* m : set) {
      if (titles.count(m->title) != 0) continue;
      if (limited && allVariableModifications.size() >= limit) continue;
      titles.insert(m->title);
      allVariableModifications.push_back(fullCopy(*m));
    }
  }
  allVariableModCount = static_cast<int>(allVariableModifications.size());
}

// The flat arrays point into the vectors of the sets and own nothing. Adding a set can reallocate
// the count vectors, so this must run again after the last set is built and before the tables are
// read.
void CMassComponent::flattenSets() {
  const auto flat = [](std::vector<std::vector<CModification*>>& lists,
                       std::vector<CModification**>& out) {
    out.clear();
    for (std::vector<CModification*>& list : lists) out.push_back(list.data());
  };
  flat(setModifications, flatSetModifications);
  flat(terminalCombinations, flatTerminalCombinations);
  flat(residueModifications, flatResidueModifications);
  flat(errorTolerantSetMods, flatErrorTolerantSetMods);
  flatSetModificationCount = setModificationCount.data();
  flatLastTerminalCombination = lastTerminalCombination.data();
  flatSingleTerminalCount = singleTerminalCount.data();
  flatResidueModificationCount = residueModificationCount.data();
  flatDistinctResidueModCount = distinctResidueModCount.data();
  flatErrorTolerantSetModCount = errorTolerantSetModCount.data();
}

// Every list holds its own copies, so no entry is deleted twice. Counts and flat pointers are left
// behind, which is why clearTables resets them afterwards.
void CMassComponent::freeSets() {
  for (auto* lists :
       {&setModifications, &terminalCombinations, &residueModifications, &errorTolerantSetMods}) {
    for (std::vector<CModification*>& list : *lists) deleteAll(list);
    lists->clear();
  }
  deleteAll(allVariableModifications);
}

// Drops everything derived per chunk but keeps the variable, fixed and error-tolerant
// modifications, from which the sets are built again.
void CMassComponent::clearTables() {
  freeSets();
  flatSetModifications.clear();
  flatTerminalCombinations.clear();
  flatResidueModifications.clear();
  flatErrorTolerantSetMods.clear();
  flatSetModificationCount = flatLastTerminalCombination = flatSingleTerminalCount = nullptr;
  flatResidueModificationCount = flatDistinctResidueModCount = nullptr;
  flatErrorTolerantSetModCount = nullptr;
  outputNumbers.clear();
  queryModPositions.clear();
  queryModFlags.clear();
  setModificationCount.clear();
  lastTerminalCombination.clear();
  singleTerminalCount.clear();
  residueModificationCount.clear();
  distinctResidueModCount.clear();
  errorTolerantSetModCount.clear();
  neutralLossMasses.clear();
  setIndexByTitles.clear();
  setIndexByQuery.clear();
  setTitles.clear();
  queryPositionMap.clear();
  hasNeutralLossMasses = hasPepNeutralLosses = hasReqPepNeutralLosses = false;
  hasSetModifications = hasTerminalCombinations = hasResidueModifications = false;
  setCount = 0;
  allVariableModCount = 0;
}

// Replaces slot numbers by the numbers main's set 0 gives the same titles. It may run only once:
// afterwards ntermFixed, ctermFixed and residueFixed hold main's numbers and no longer index
// fixedModifications. Main's sets must be built first, because the flag is set even when main has
// none.
void CMassComponent::mapFixedToMain(const CMassComponent& main) {
  if (fixedMapped) return;
  if (main.setCount > 0) {
    const std::vector<CModification*>& terminals = main.terminalCombinations[0];
    const auto singles = static_cast<std::size_t>(main.singleTerminalCount[0]);
    const auto findTerminal = [&](const std::string& title) -> const CModification* {
      // Starts at 1 to pass over the fixed combination and stops before the pairs, which are not
      // single modifications.
      for (std::size_t e = 1; e <= singles && e < terminals.size(); ++e) {
        if (terminals[e]->title == title) return terminals[e];
      }
      return nullptr;
    };
    if (ctermFixed != -1) {
      CModification* fixed = fixedModifications[static_cast<std::size_t>(ctermFixed)];
      if (const CModification* e = findTerminal(fixed->title)) {
        // The slot was already used to fetch the modification, so it can be overwritten here.
        // Without a title match the old slot number stays.
        fixed->code = fixed->cTermCode = ctermFixed = e->code;
      }
    }
    if (ntermFixed != -1) {
      CModification* fixed = fixedModifications[static_cast<std::size_t>(ntermFixed)];
      if (const CModification* e = findTerminal(fixed->title)) {
        fixed->code = fixed->nTermCode = ntermFixed = e->code;
      }
    }
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      int& slot = residueFixed[static_cast<unsigned char>(letter)];
      if (slot == -1) continue;
      CModification* fixed = fixedModifications[static_cast<std::size_t>(slot)];
      for (const CModification* r : main.residueModifications[0]) {
        if (r->title != fixed->title) continue;
        fixed->code = slot = r->code;
        break;
      }
    }
  }
  fixedMapped = true;
}

// Fills, for each set, the tables from a set number to main's number. If number 3 has a title that
// is number 5 in main, slot 3 receives 5. Entries without a match, and pairs, stay 0.
void CMassComponent::mapSetsToMain(const CMassComponent& main) {
  const auto sets = static_cast<std::size_t>(setCount);
  // Sized before the early return, so mapModString finds a table for each set even when main has
  // no sets.
  outputNumbers.assign(sets, {});
  queryModPositions.assign(sets, {});
  queryModFlags.assign(sets, {});
  if (main.setCount == 0) return;
  const auto mapOne = [&](std::size_t s, const CModification& e,
                          const std::vector<CModification*>& candidates, std::size_t first,
                          std::size_t last) {
    // Numbers stay below kMaxSetNumber (buildSet); the check keeps the
    // tables safe whatever a caller did to the entries.
    if (e.code < 0 || e.code >= kCodeSlots) return;
    const auto n = static_cast<std::size_t>(e.code);
    // A query's own modification has no number in main: its output number is 0, and its list
    // position and flag identify it instead.
    if (e.groupNumber > 0) {
      outputNumbers[s][n] = 0;
      queryModPositions[s][n] = e.groupNumber;
      queryModFlags[s].set(n);
      return;
    }
    for (std::size_t i = first; i < last && i < candidates.size(); ++i) {
      const CModification& m = *candidates[i];
      if (m.groupNumber <= 0 && m.title == e.title) {
        outputNumbers[s][n] = m.code;
        queryModPositions[s][n] = 0;
        return;
      }
    }
  };
  const std::vector<CModification*>& mainTerminals = main.terminalCombinations[0];
  // The upper bound is exclusive and entry 0 is skipped, hence one more than the number of
  // singles.
  const auto mainSingles = static_cast<std::size_t>(main.singleTerminalCount[0]) + 1;
  const std::vector<CModification*>& mainResidues = main.residueModifications[0];
  for (std::size_t s = 0; s < sets; ++s) {
    const std::vector<CModification*>& terminals = terminalCombinations[s];
    const auto singles = static_cast<std::size_t>(singleTerminalCount[s]);
    for (std::size_t e = 1; e <= singles && e < terminals.size(); ++e) {
      mapOne(s, *terminals[e], mainTerminals, 1, mainSingles);
    }
    for (const CModification* r : residueModifications[s]) {
      mapOne(s, *r, mainResidues, 0, mainResidues.size());
    }
  }
}

namespace {

// X stands for any residue, B for D or N, Z for E or Q.
void ambiguousLetterBounds(std::array<int, 256>& low, std::array<int, 256>& high) {
  // Unmodified, G is the lightest and W the heaviest standard residue, N is lighter than D and Q
  // lighter than E. The bounds are copied from those letters, so they have to be widened before
  // this is called.
  low['X'] = low['G'];
  high['X'] = high['W'];
  low['B'] = low['N'];
  high['B'] = high['D'];
  low['Z'] = low['Q'];
  high['Z'] = high['E'];
}

}  // namespace

// Recomputes every bound from the current sets, so it must follow set building. The ranges start
// from the residue table and the plain termini and are widened by each modification a set can
// place.
void CMassComponent::prepareChunkBounds(bool errorTolerant) {
  const int t = massType != 0 ? 1 : 0;
  const std::int32_t* table = residueMassFixed[t];
  const auto fixed = [table](char residue) { return table[static_cast<unsigned char>(residue)]; };
  if (getSearchParameters(context).ionScoringNeeded) {
    xAboveMax = fixed('W') - fixed('X');
    xBelowMin = fixed('X') - fixed('G');
    bAbove3 = 3 * (fixed('D') - fixed('B'));
    bBelow3 = 3 * (fixed('B') - fixed('N'));
  } else {
    xAboveMax = xBelowMin = bAbove3 = bBelow3 = 0;
  }
  const auto sets = static_cast<std::size_t>(setCount);
  setMinResidueMass.assign(sets, 0);
  setMaxResidueMass.assign(sets, 0);
  setResidueMin.assign(sets, {});
  setResidueMax.assign(sets, {});
  setOwnResidueMin.assign(sets, {});
  setOwnResidueMax.assign(sets, {});
  setMinTerminalMass.assign(sets, 0);
  setMaxTerminalMass.assign(sets, 0);
  setMinSubstitutionDelta.assign(sets, 0);
  setMaxSubstitutionDelta.assign(sets, 0);
  // The range of the ends starts from plain H and OH, so an unmodified peptide stays inside it
  // even when each terminal entry weighs more.
  const std::int32_t plainTermini = elementMassFixed[kH][t] + elementMassFixed[kOH][t];
  for (std::size_t s = 0; s < sets; ++s) {
    setMinTerminalMass[s] = setMaxTerminalMass[s] = plainTermini;
    for (const CModification* e : terminalCombinations[s]) {
      widen(e->nTermMass + e->cTermMass, setMinTerminalMass[s], setMaxTerminalMass[s]);
    }
    std::array<int, 256>& low = setResidueMin[s];
    std::array<int, 256>& high = setResidueMax[s];
    std::copy(table, table + 256, low.begin());
    std::copy(table, table + 256, high.begin());
    // The modification tables hold complete residue masses, not differences, so their integer form
    // can be compared directly with the residue table.
    const auto residueValue = [t](const CModification& m, std::size_t i) {
      return integerMass(t == 0 ? m.residueMassMono[i] : m.residueMassAvg[i]);
    };
    for (const CModification* r : residueModifications[s]) {
      if (!r->changesResidues) continue;
      for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (!r->modifies(letter)) continue;
        const auto c = static_cast<unsigned char>(letter);
        widen(residueValue(*r, static_cast<std::size_t>(letter - 'A')), low[c], high[c]);
      }
    }
    // Copied before the error-tolerant modifications widen low and high; taken later, the set's
    // own bounds would include them.
    setOwnResidueMin[s] = low;
    setOwnResidueMax[s] = high;
    if (errorTolerant) {
      for (const CModification* e : errorTolerantSetMods[s]) {
        if (!e->changesResidues) continue;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
          if (!e->modifies(letter)) continue;
          // A substitution replaces the residue, so its mass difference goes into a separate
          // range. That range starts at 0 and 0 and therefore contains no change at all.
          if (e->isSubstitution) {
            widen(e->delta, setMinSubstitutionDelta[s], setMaxSubstitutionDelta[s]);
          } else {
            const auto c = static_cast<unsigned char>(letter);
            widen(residueValue(*e, static_cast<std::size_t>(letter - 'A')), low[c], high[c]);
          }
        }
      }
    }
    ambiguousLetterBounds(low, high);
    ambiguousLetterBounds(setOwnResidueMin[s], setOwnResidueMax[s]);
    setMinResidueMass[s] = kNoResidueMin;
    setMaxResidueMass[s] = kNoResidueMax;
    for (std::size_t c = 0; c < 256; ++c) {
      // Characters without a residue have mass 0 and would pull the minimum down to 0.
      if (low[c] == 0) continue;
      setMinResidueMass[s] = std::min(setMinResidueMass[s], low[c]);
      setMaxResidueMass[s] = std::max(setMaxResidueMass[s], high[c]);
    }
  }
}

// -1 marks a slot as unset, the same value appendToGroup takes to mean that no list exists yet.
void CMassComponent::allocatePositionArrays() {
  const auto sets = static_cast<std::size_t>(setCount);
  std::array<int, 256> unset;
  unset.fill(-1);
  for (auto& table : positionTables) table.assign(sets, unset);
  for (auto& values : positionValues) values.assign(sets, -1);
}

// Creates the list on first use and writes its index back into the caller's slot: with listCount
// 4, a slot of -1 becomes 4 and later values go to list 4. listCount, lists and listLengths must
// grow together.
void CMassComponent::appendToGroup(int& listIndex, int value) {
  if (listIndex == -1) {
    listIndex = listCount++;
    lists.push_back({value});
    listLengths.push_back(1);
    return;
  }
  const auto i = static_cast<std::size_t>(listIndex);
  lists[i].push_back(value);
  ++listLengths[i];
}

// Overwrites the codes in place, so it must run once per record; a second pass would read output
// numbers as set numbers. It needs the tables of mapSetsToMain and the fixed codes of
// mapFixedToMain, and codes must hold length + 2 bytes.
void CMassComponent::mapModString(const char* sequence, int set, int query, ModStringRecord& record,
                                  int length) const {
  if (set < 0 || set >= static_cast<int>(outputNumbers.size()) || record.codes == nullptr) return;
  const auto s = static_cast<std::size_t>(set);
  const auto remap = queryPositionMap.find(query);
  const std::vector<int>* positions = remap != queryPositionMap.end() ? &remap->second : nullptr;
  const auto translate = [&](std::size_t at) {
    const int code = record.codes[at];
    // Code 0 means unmodified and values above 126 are left as they are, which also keeps the
    // index inside the tables.
    if (code < 1 || code > 126) return;
    const auto n = static_cast<std::size_t>(code);
    record.codes[at] = static_cast<std::uint8_t>(outputNumbers[s][n]);
    if (record.queryCodes != nullptr) {
      int position = queryModPositions[s][n];
      // The recorded position belongs to the query that built the set; a query sharing the set has
      // it translated into its own list order.
      if (positions != nullptr && position >= 0 &&
          static_cast<std::size_t>(position) < positions->size()) {
        position = (*positions)[static_cast<std::size_t>(position)];
      }
      record.queryCodes[at] = static_cast<std::uint8_t>(position);
    }
    // Tests n, the original code, because the byte in codes has been replaced by now. The
    // character moves to the query's string and '0' takes its place in the search string.
    if (queryModFlags[s].test(n) && record.searchChars != nullptr && record.queryChars != nullptr) {
      record.queryChars[at] = record.searchChars[at];
      record.searchChars[at] = '0';
    }
  };
  // Without a separate array for fixed codes, the fixed code replaces whatever the terminus holds.
  // With one, both survive and the variable code is still translated.
  const auto terminus = [&](std::size_t at, int fixedCode) {
    if (fixedCode != -1) {
      if (record.fixedCodes == nullptr) {
        record.codes[at] = static_cast<std::uint8_t>(fixedCode);
        return;
      }
      record.fixedCodes[at] = static_cast<std::uint8_t>(fixedCode);
    }
    translate(at);
  };
  terminus(0, ntermFixed);
  for (int i = 1; i <= length; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // An unmodified residue shows its fixed modification, unless the separate array already holds
    // one there. Codes count from 1 and the sequence from 0, hence i - 1.
    if (record.codes[at] == 0) {
      const bool noFixedCode = record.fixedCodes == nullptr || record.fixedCodes[at] == 0;
      if (noFixedCode && sequence != nullptr) {
        const int fixedCode = residueFixed[static_cast<unsigned char>(sequence[i - 1])];
        if (fixedCode != -1) record.codes[at] = static_cast<std::uint8_t>(fixedCode);
      }
      continue;
    }
    translate(at);
  }
  terminus(static_cast<std::size_t>(length) + 1, ctermFixed);
}

void CMassComponent::renumberOwnCodes(const CMassComponent& main, int set, int query,
                                      std::string& codes) const {
  if (set < 0 || set >= setCount || main.setCount == 0) return;
  const auto s = static_cast<std::size_t>(set);
  // Maps a set number to its place in the query's list; 0 means the number is not one of the
  // query's own.
  std::array<int, kCodeSlots> listPosition{};
  std::set<std::string> ownTitles;
  const auto takeOwn = [&](const CModification& m) {
    if (m.groupNumber <= 0 || m.code < 1 || m.code >= kCodeSlots) return;
    listPosition[static_cast<std::size_t>(m.code)] = m.groupNumber;
    ownTitles.insert(m.title);
  };
  const std::vector<CModification*>& terminals = terminalCombinations[s];
  const auto singles = static_cast<std::size_t>(singleTerminalCount[s]);
  for (std::size_t e = 1; e <= singles && e < terminals.size(); ++e) takeOwn(*terminals[e]);
  for (const CModification* r : residueModifications[s]) takeOwn(*r);
  if (ownTitles.empty()) return;

  // The search-wide modifications a results file's masses section lists.
  int before = 0;
  // Titles the query names itself are left out, since they are numbered with its list, and so are
  // link modifications.
  const auto count = [&](const CModification& m) {
    if (m.groupNumber <= 0 && !m.isMonolink && !m.isCrosslinker && ownTitles.count(m.title) == 0)
      ++before;
  };
  const std::vector<CModification*>& mainTerminals = main.terminalCombinations[0];
  const auto mainSingles = static_cast<std::size_t>(main.singleTerminalCount[0]);
  for (std::size_t e = 1; e <= mainSingles && e < mainTerminals.size(); ++e)
    count(*mainTerminals[e]);
  for (const CModification* r : main.residueModifications[0]) count(*r);

  // A query that shares the set of another's list names them in its order.
  const auto remap = queryPositionMap.find(query);
  for (char& c : codes) {
    const auto code = static_cast<unsigned char>(c);
    if (code >= kCodeSlots || listPosition[code] == 0) continue;
    int position = listPosition[code];
    if (remap != queryPositionMap.end() &&
        static_cast<std::size_t>(position) < remap->second.size())
      position = remap->second[static_cast<std::size_t>(position)];
    // With three search-wide modifications counted, the second in the query's list becomes byte 5.
    // A position of 0 leaves the byte unchanged.
    if (position > 0) c = static_cast<char>(before + position);
  }
}

}  // namespace korvex
