/*
 * Turns a modification definition into flat mass tables for the search and settles how variable
 * modifications act where fixed ones already apply. buildModificationTables fills a record's
 * double masses for both mass types, its residue flags and its loss lists; setMassType then
 * derives the integer masses and the Differs flags for one type, and has to run again whenever the
 * doubles change. copyFrom, combineWith and clearSlot copy, merge and trim records.
 * prepareVariableModifications walks the variable list and splits, stacks or rebases entries
 * against the fixed ones. The one piece of global state is the job number that error reports
 * carry.
 */
#include "nph_korvex/mods/modification.h"

#include <algorithm>
#include <atomic>
#include <numeric>

#include "kxparser/configfiles/chemistry/kx_masses.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

constexpr int kTooManyMasterLosses = 433;
constexpr int kNoMasterLoss = 434;
constexpr int kAmbiguousResidue = 435;

// Atomic because a thread reporting an error reads it through modificationsJob while another may
// be storing it.
std::atomic<int> g_modificationsJob{-1};

// Meant for 'A' to 'Z': 'C' gives 2, while a character below 'A' would wrap to a huge index, which
// is why clearSlot tests isUpperLetter first.
std::size_t letterIndex(char letter) { return static_cast<std::size_t>(letter - 'A'); }

bool isUpperLetter(char c) { return c >= 'A' && c <= 'Z'; }

// The five parallel vectors of one neutral-loss list.
struct LossVectors {
  std::vector<std::int32_t>& intMono;
  std::vector<std::int32_t>& intAvg;
  std::vector<std::int16_t>& master;
  std::vector<double>& monoD;
  std::vector<double>& avgD;

  // clear, append and assign are const yet change data: the members are references, so const
  // covers the view and not the vectors behind it. Each of the three touches all five vectors,
  // which keeps their lengths equal so that one index describes one loss.
  void clear() const {
    intMono.clear();
    intAvg.clear();
    master.clear();
    monoD.clear();
    avgD.clear();
  }
  void append(double mono, double avg, bool isMaster) const {
    intMono.push_back(integerMass(mono));
    intAvg.push_back(integerMass(avg));
    master.push_back(isMaster ? 1 : 0);
    monoD.push_back(mono);
    avgD.push_back(avg);
  }
  void assign(const LossVectors& other) const {
    intMono = other.intMono;
    intAvg = other.intAvg;
    master = other.master;
    monoD = other.monoD;
    avgD = other.avgD;
  }
};

// The initializers must follow the member order of LossVectors. The two integer vectors share a
// type, as do the two double ones, so a swapped pair would still compile and silently exchange
// mono and average masses.
LossVectors residueLossVectors(CModification& m) {
  return {m.residueLossIntMono, m.residueLossIntAvg, m.residueLossMaster, m.residueLossMonoD,
          m.residueLossAvgD};
}
LossVectors nTermLossVectors(CModification& m) {
  return {m.nTermLossIntMono, m.nTermLossIntAvg, m.nTermLossMaster, m.nTermLossMonoD,
          m.nTermLossAvgD};
}
LossVectors cTermLossVectors(CModification& m) {
  return {m.cTermLossIntMono, m.cTermLossIntAvg, m.cTermLossMaster, m.cTermLossMonoD,
          m.cTermLossAvgD};
}
// The same views on a record that is only read.
LossVectors residueLossVectors(const CModification& m) {
  // The cast selects the overload for a mutable record; without it this function would call
  // itself. The resulting view can write, so on a const record use it just as a source, as
  // copyFrom and combineWith do with assign.
  return residueLossVectors(const_cast<CModification&>(m));
}
LossVectors nTermLossVectors(const CModification& m) {
  return nTermLossVectors(const_cast<CModification&>(m));
}
LossVectors cTermLossVectors(const CModification& m) {
  return cTermLossVectors(const_cast<CModification&>(m));
}

// The definition's neutral losses, ordered by ascending mono mass (equal
// masses keep their order), with their master flags. A missing flag bit
// counts as a master loss, as the definition reads it.
struct SortedLosses {
  std::vector<double> mono;
  std::vector<double> avg;
  std::vector<bool> master;
};

SortedLosses sortedLosses(const tessolin::kx_modification& def) {
  const std::vector<double> mono = def.getNeutralLoss(0);
  const std::vector<double> avg = def.getNeutralLoss(1);
  const std::vector<bool> flags = def.getNeutralLossFlags();
  // Sorting indexes instead of masses keeps each mono mass tied to its average and its flag. Mono
  // masses {98, 0} with flags {true, false} give the order {1, 0}, hence masses {0, 98} and flags
  // {false, true}.
  std::vector<std::size_t> order(mono.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (order.size() >= 2) {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return mono[a] < mono[b]; });
  }
  SortedLosses sorted;
  for (const std::size_t i : order) {
    sorted.mono.push_back(mono[i]);
    // The mono list sets the number of losses; where the average list is shorter, the mono value
    // stands in.
    sorted.avg.push_back(i < avg.size() ? avg[i] : mono[i]);
    sorted.master.push_back(i < flags.size() ? static_cast<bool>(flags[i]) : true);
  }
  return sorted;
}

// Appends the masters, then the others, to target; reports 433 and 434.
// Returns false when it reported; firstMaster gets the first master loss.
bool appendLosses(const SortedLosses& losses, const LossVectors& target, const std::string& title,
                  std::array<double, 2>& firstMaster) {
  // Two passes put the masters ahead while each group keeps its ascending order: masses {0, 98}
  // with flags {false, true} are stored as {98, 0} with master values {1, 0}. An empty list passes
  // and leaves firstMaster as the caller set it.
  bool ok = true;
  int masters = 0;
  for (std::size_t i = 0; i < losses.mono.size(); ++i) {
    if (!losses.master[i]) continue;
    if (masters == 0) firstMaster = {losses.mono[i], losses.avg[i]};
    target.append(losses.mono[i], losses.avg[i], true);
    ++masters;
  }
  // Nine masters pass and ten are reported, but the list is not cut: the losses are stored in full
  // even when false is returned.
  if (masters > CModification::kMaxMasterLosses) {
    tessolin::errorReporter().report(kTooManyMasterLosses, modificationsJob(), __LINE__, __FILE__,
                                     title, masters, CModification::kMaxMasterLosses);
    ok = false;
  }
  if (!losses.mono.empty() && masters == 0) {
    tessolin::errorReporter().report(kNoMasterLoss, modificationsJob(), __LINE__, __FILE__, title);
    ok = false;
  }
  for (std::size_t i = 0; i < losses.mono.size(); ++i) {
    if (!losses.master[i]) target.append(losses.mono[i], losses.avg[i], false);
  }
  return ok;
}

// With kind = 1 << type, types 2, 4, 6 and 8 become 4, 16, 64 and 256, the bits of kCTermKinds.
// Types 1, 3, 5 and 7 give kNTermKinds in the same way, and buildModificationTables treats other
// types as residue modifications.
bool isCTermType(int type) { return type == 2 || type == 4 || type == 6 || type == 8; }
bool isNTermType(int type) { return type == 1 || type == 3 || type == 5 || type == 7; }

// How variable modification v overlaps fixed modification f: 2 both set the
// N-terminus, 3 both the C-terminus, 1 a residue both give a modified mass,
// 0 none.
int overlapKind(const CModification& v, const CModification& f) {
  // Terminal overlaps are tested first, so a pair sharing a terminus and also a residue yields 2
  // or 3, and its residues are not split.
  if (v.changesNTerm && f.changesNTerm) return 2;
  if (v.changesCTerm && f.changesCTerm) return 3;
  for (std::size_t i = 0; i < 26; ++i) {
    if ((v.residueMassMono[i] != 0.0 && f.residueMassMono[i] != 0.0) ||
        (v.residueMassAvg[i] != 0.0 && f.residueMassAvg[i] != 0.0)) {
      return 1;
    }
  }
  return 0;
}

// Splits off from v the residues that f does not modify, as a new entry at
// the end of the list.
void splitAgainstFixed(CModification& v, const CModification& f,
                       std::vector<CModification*>& variableMods) {
  // Counts the letters v has to itself; with none, v stays whole. For v on S, T and Y against f on
  // S the count is 2: the copy keeps T and Y, v keeps S, and v's residueCount drops from 3 to 1.
  int own = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (v.modifies(letter) && !f.modifies(letter)) ++own;
  }
  if (own == 0) return;
  auto* copy = new CModification(v.masses);
  // The copy must be taken before slots are cleared, because the loop below removes from v exactly
  // the letters the copy keeps.
  copy->copyFrom(v, true, true);
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (f.modifies(letter)) {
      copy->clearSlot(letter);
    } else {
      v.clearSlot(letter);
    }
  }
  // Set after copyFrom, which brings over v's own count and splitOff flag. clearSlot does not
  // touch residueCount, so both records are corrected here.
  copy->residueCount = own;
  copy->splitOff = true;
  v.residueCount -= own;
  // The list holds pointers, so growing it does not invalidate the caller's reference to v. The
  // walk reaches the copy later and tests it against the fixed modifications in its own right.
  variableMods.push_back(copy);
}

// v stacks on f, a fixed modification of a modification group: its
// terminal masses become f's plus its own shift, losses summed.
void stackOnGroupFixed(CModification& v, CModification& f, int massType) {
  // A borrowed pointer: f has to outlive this use of v.
  v.baseModification = &f;
  for (int t = 0; t < 2; ++t) {
    const auto i = static_cast<std::size_t>(t);
    if (f.changesNTerm) {
      // Both masses include the plain group, so it is taken out once. With plain 1, f at 43 and v
      // at 15 the result is 57, the plain 1 plus shifts of 42 and 14. A v that leaves this
      // terminus alone holds the plain mass and so ends up with f's.
      v.nTermMasses[i] = f.nTermMasses[i] - v.plainNTermMass(t) + v.nTermMasses[i];
      v.nTermMasses[2 + i] += f.nTermMasses[2 + i];
    }
    if (f.changesCTerm) {
      v.cTermMasses[i] = f.cTermMasses[i] - v.plainCTermMass(t) + v.cTermMasses[i];
      v.cTermMasses[2 + i] += f.cTermMasses[2 + i];
    }
  }
  // The doubles were changed for both mass types, so the integer masses and Differs flags are
  // derived again for the current one.
  v.setMassType(massType);
}

// v is measured relative to f, which is always there.
void relativeToFixed(CModification& v, const CModification& f) {
  // Integer masses are compared, so f must already have been through setMassType for the same mass
  // type; the walk does that for v alone. The full mass and the mass less loss must both agree
  // before v counts as adding nothing here.
  if (f.changesNTerm && f.nTermMass == v.nTermMass && f.nTermMassLessLoss == v.nTermMassLessLoss) {
    v.nTermDiffers = false;
  }
  if (f.changesCTerm && f.cTermMass == v.cTermMass && f.cTermMassLessLoss == v.cTermMassLessLoss) {
    v.cTermDiffers = false;
  }
  if (f.changesResidues) {
    // These are integer units: a v of 80 Da over an f of 57 Da goes from 5242880 to 1507328, which
    // is 23 Da. deltaMasses keeps the absolute shift, so a later setMassType restores the full
    // delta.
    v.delta -= f.delta;
    v.deltaLessLoss -= f.deltaLessLoss;
  }
}

}  // namespace

// Adding 0.5 rounds non-negative masses to the nearest unit: 0.984016 Da is about 64488.47 units
// and becomes 64488. The scaled value must fit 32 bits, so masses have to stay below 32768 Da in
// size.
std::int32_t integerMass(double mass) { return static_cast<std::int32_t>(mass * 65536.0 + 0.5); }

void setModificationsJob(int job) { g_modificationsJob.store(job); }
int modificationsJob() { return g_modificationsJob.load(); }

// masses is initialized before the body runs, and clear depends on that because it reads the plain
// terminal masses from the table.
CModification::CModification(const tessolin::kx_masses* massTable) : masses(massTable) { clear(); }

double CModification::plainNTermMass(int massType) const {
  return masses != nullptr ? masses->getNtermGroupMass(massType) : 0.0;
}

double CModification::plainCTermMass(int massType) const {
  return masses != nullptr ? masses->getCtermGroupMass(massType) : 0.0;
}

// Keeps the mass table and resets the rest of the record.
void CModification::clear() {
  baseModification = nullptr;
  title.clear();
  code = nTermCode = cTermCode = -1;
  combined = changesResidues = hidden = splitIntoSingles = hasNeutralLosses = singleSite = false;
  isSubstitution = false;
  kind = 0;
  use = kVariable;
  groupNumber = 0;
  changesNTerm = nTermDiffers = changesCTerm = cTermDiffers = false;
  // Termini start at the plain group mass and not at zero, so that setMassType finds no difference
  // for an unmodified one. The integer forms stay 0 until it runs.
  nTermMasses = {plainNTermMass(0), plainNTermMass(1), 0.0, 0.0};
  cTermMasses = {plainCTermMass(0), plainCTermMass(1), 0.0, 0.0};
  nTermMass = nTermMassLessLoss = cTermMass = cTermMassLessLoss = 0;
  residueMassMono = {};
  residueMassAvg = {};
  residueLossMono = {};
  residueLossAvg = {};
  residueDeltaMono = {};
  residueDeltaAvg = {};
  residueFlags = {};
  residues.clear();
  residueCount = 0;
  overlapsOther = splitOff = false;
  overlapGroup = 0;
  deltaMasses = {};
  delta = deltaLessLoss = 0;
  isMonolink = isCrosslinker = looplinkAllowed = monolinkNTerm = monolinkCTerm = false;
  linkerIndex = -1;
  isMono = true;
  ignoreAvg.clear();
  ignoreMono.clear();
  reqPepLossMono.clear();
  reqPepLossAvg.clear();
  pepLossMono.clear();
  pepLossAvg.clear();
  residueLossVectors(*this).clear();
  nTermLossVectors(*this).clear();
  cTermLossVectors(*this).clear();
}

// Zero selects monoisotopic, other values average. The doubles are only read, so a record can be
// switched between the types repeatedly.
void CModification::setMassType(int massType) {
  isMono = massType == 0;
  const int t = isMono ? 0 : 1;
  const auto i = static_cast<std::size_t>(t);
  const double plainN = plainNTermMass(t);
  nTermMass = integerMass(nTermMasses[i]);
  nTermMassLessLoss = integerMass(nTermMasses[i] - nTermMasses[2 + i]);
  // The first test catches a shift that equals its master loss, the second a zero shift that still
  // carries a loss. Going through integerMass makes a positive difference below half a unit count
  // as none.
  nTermDiffers = integerMass(nTermMasses[i] - plainN) != 0 ||
                 integerMass(nTermMasses[i] - plainN - nTermMasses[2 + i]) != 0;
  const double plainC = plainCTermMass(t);
  cTermMass = integerMass(cTermMasses[i]);
  cTermMassLessLoss = integerMass(cTermMasses[i] - cTermMasses[2 + i]);
  cTermDiffers = integerMass(cTermMasses[i] - plainC) != 0 ||
                 integerMass(cTermMasses[i] - plainC - cTermMasses[2 + i]) != 0;
  delta = integerMass(deltaMasses[i]);
  deltaLessLoss = integerMass(deltaMasses[i] - deltaMasses[2 + i]);
}

// Without withResidues the target keeps its own flags, per-letter masses, residueCount and delta.
// The mass table and overlapGroup stay the target's in either case.
void CModification::copyFrom(const CModification& other, bool withResidues, bool withTitle) {
  const bool self = &other == this;
  isMono = other.isMono;
  residues.clear();
  if (withTitle) title = other.title;
  baseModification = other.baseModification;
  code = other.code;
  nTermCode = other.nTermCode;
  cTermCode = other.cTermCode;
  combined = other.combined;
  changesResidues = other.changesResidues;
  kind = other.kind;
  changesNTerm = other.changesNTerm;
  nTermMasses = other.nTermMasses;
  nTermMass = other.nTermMass;
  nTermMassLessLoss = other.nTermMassLessLoss;
  nTermDiffers = other.nTermDiffers;
  changesCTerm = other.changesCTerm;
  cTermMasses = other.cTermMasses;
  cTermMass = other.cTermMass;
  cTermMassLessLoss = other.cTermMassLessLoss;
  cTermDiffers = other.cTermDiffers;
  if (withResidues) {
    residueMassMono = other.residueMassMono;
    residueMassAvg = other.residueMassAvg;
    residueLossMono = other.residueLossMono;
    residueLossAvg = other.residueLossAvg;
    residueDeltaMono = other.residueDeltaMono;
    residueDeltaAvg = other.residueDeltaAvg;
    // Rebuilding residues from the flags puts the letters in alphabetical order, and it still
    // works when other is this same record, whose text was emptied above.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const auto c = static_cast<unsigned char>(letter);
      residueFlags[c] = other.residueFlags[c];
      if (residueFlags[c] != 0) residues += letter;
    }
    delta = other.delta;
    deltaLessLoss = other.deltaLessLoss;
    residueCount = other.residueCount;
    overlapsOther = other.overlapsOther;
    splitOff = other.splitOff;
    deltaMasses = other.deltaMasses;
    splitIntoSingles = other.splitIntoSingles;
    hasNeutralLosses = other.hasNeutralLosses;
    singleSite = other.singleSite;
    isSubstitution = other.isSubstitution;
  }
  groupNumber = other.groupNumber;
  hidden = other.hidden;
  use = other.use;
  if (!self) {
    ignoreAvg = other.ignoreAvg;
    ignoreMono = other.ignoreMono;
    reqPepLossMono = other.reqPepLossMono;
    reqPepLossAvg = other.reqPepLossAvg;
    pepLossMono = other.pepLossMono;
    pepLossAvg = other.pepLossAvg;
    residueLossVectors(*this).assign(residueLossVectors(other));
    nTermLossVectors(*this).assign(nTermLossVectors(other));
    cTermLossVectors(*this).assign(cTermLossVectors(other));
  }
  isMonolink = other.isMonolink;
  isCrosslinker = other.isCrosslinker;
  looplinkAllowed = other.looplinkAllowed;
  monolinkNTerm = other.monolinkNTerm;
  monolinkCTerm = other.monolinkCTerm;
  linkerIndex = other.linkerIndex;
}

// Merging overrides more than it adds: terminal masses, loss lists and delta come from other where
// it has them, so the order of merges matters. Kinds and most yes/no properties are joined, and
// peptide losses accumulate.
void CModification::combineWith(const CModification& other, bool mergeResidues) {
  if (&other == this) return;
  isMono = other.isMono;
  title = other.title;
  combined = true;
  kind |= other.kind;
  hasNeutralLosses = hasNeutralLosses || other.hasNeutralLosses;
  singleSite = singleSite || other.singleSite;
  if (other.changesNTerm) {
    changesNTerm = true;
    nTermMasses = other.nTermMasses;
    nTermMass = other.nTermMass;
    nTermMassLessLoss = other.nTermMassLessLoss;
    nTermDiffers = other.nTermDiffers;
    nTermCode = other.nTermCode;
    if (!other.nTermLossMonoD.empty()) nTermLossVectors(*this).assign(nTermLossVectors(other));
  }
  if (other.changesCTerm) {
    changesCTerm = true;
    cTermMasses = other.cTermMasses;
    cTermMass = other.cTermMass;
    cTermMassLessLoss = other.cTermMassLessLoss;
    cTermDiffers = other.cTermDiffers;
    cTermCode = other.cTermCode;
    if (!other.cTermLossMonoD.empty()) cTermLossVectors(*this).assign(cTermLossVectors(other));
  }
  const auto takeNewResidues = [&] {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const auto c = static_cast<unsigned char>(letter);
      // A letter already flagged is skipped, so it is counted once even when both calls of this
      // lambda run.
      if (other.residueFlags[c] != 1 || residueFlags[c] != 0) continue;
      ++residueCount;
      residues += letter;
      residueFlags[c] = 1;
    }
  };
  if ((other.kind & kResidueAtTerminusKinds) != 0) takeNewResidues();
  if (mergeResidues && other.changesResidues) {
    changesResidues = true;
    const auto replaceNonZero = [](std::array<double, 26>& mine,
                                   const std::array<double, 26>& theirs, std::size_t i) {
      // Zero means that other does not set the letter. Merging M at +16 into C at +57 leaves 57 in
      // C's slot of residueDeltaMono and puts 16 in M's, while delta becomes other's alone.
      if (theirs[i] != 0.0) mine[i] = theirs[i];
    };
    for (std::size_t i = 0; i < 26; ++i) {
      replaceNonZero(residueMassMono, other.residueMassMono, i);
      replaceNonZero(residueMassAvg, other.residueMassAvg, i);
      replaceNonZero(residueLossMono, other.residueLossMono, i);
      replaceNonZero(residueLossAvg, other.residueLossAvg, i);
      replaceNonZero(residueDeltaMono, other.residueDeltaMono, i);
      replaceNonZero(residueDeltaAvg, other.residueDeltaAvg, i);
    }
    takeNewResidues();
    std::sort(residues.begin(), residues.end());
    delta = other.delta;
    deltaLessLoss = other.deltaLessLoss;
    splitIntoSingles = other.splitIntoSingles;
  }
  if (other.changesResidues && !other.residueLossMonoD.empty()) {
    residueLossVectors(*this).assign(residueLossVectors(other));
  }
  // Appended without a check for duplicates, so a loss named by both records appears twice.
  pepLossMono.insert(pepLossMono.end(), other.pepLossMono.begin(), other.pepLossMono.end());
  pepLossAvg.insert(pepLossAvg.end(), other.pepLossAvg.begin(), other.pepLossAvg.end());
  reqPepLossMono.insert(reqPepLossMono.end(), other.reqPepLossMono.begin(),
                        other.reqPepLossMono.end());
  reqPepLossAvg.insert(reqPepLossAvg.end(), other.reqPepLossAvg.begin(), other.reqPepLossAvg.end());
  if (other.isMonolink) {
    isMonolink = true;
    monolinkNTerm = monolinkNTerm || other.monolinkNTerm;
    monolinkCTerm = monolinkCTerm || other.monolinkCTerm;
  }
  isCrosslinker = isCrosslinker || other.isCrosslinker;
  looplinkAllowed = looplinkAllowed || other.looplinkAllowed;
  // The first index that is not negative stays through later merges.
  if (linkerIndex < 0) linkerIndex = other.linkerIndex;
}

// Leaves residueCount to the caller, as splitAgainstFixed adjusts it for all letters at once. A
// residue that is not set passes through without effect.
void CModification::clearSlot(char residue) {
  residueFlags[static_cast<unsigned char>(residue)] = 0;
  if (isUpperLetter(residue)) {
    const std::size_t i = letterIndex(residue);
    residueMassMono[i] = 0.0;
    residueMassAvg[i] = 0.0;
    residueDeltaMono[i] = 0.0;
    residueDeltaAvg[i] = 0.0;
  }
  const std::size_t at = residues.find(residue);
  if (at != std::string::npos) residues.erase(at, 1);
}

void CModification::getSites(int& positionCode, std::vector<std::string>& residueList) const {
  // The first match decides, so a merged kind of 3, residues plus peptide N-terminus, gives 0.
  // Kind 32 with K flagged gives 1 and appends "K". Entries already in residueList are kept.
  if ((kind & 1) != 0) {
    positionCode = 0;
  } else if ((kind & (2 | 32)) != 0) {
    positionCode = 1;
  } else if ((kind & (4 | 64)) != 0) {
    positionCode = 2;
  } else if ((kind & (8 | 128)) != 0) {
    positionCode = 3;
  } else if ((kind & (16 | 256)) != 0) {
    positionCode = 4;
  } else {
    positionCode = -1;
  }
  if ((kind & (1 | 32)) == 0) return;
  for (int c = 0; c < 256; ++c) {
    if (residueFlags[static_cast<std::size_t>(c)] != 0) {
      residueList.emplace_back(1, static_cast<char>(c));
    }
  }
}

bool buildModificationTables(CModification& m, const tessolin::kx_modification& def, int use) {
  // Checked before the first write, so a refused definition leaves m as it was.
  for (const char ambiguous : {'B', 'X', 'Z'}) {
    if (def.isResidueModified(ambiguous)) {
      tessolin::errorReporter().report(kAmbiguousResidue, modificationsJob(), __LINE__, __FILE__,
                                       def.getTitle());
      return false;
    }
  }
  m.isMono = true;
  m.residues.clear();
  m.title = def.getTitle();
  m.code = m.nTermCode = m.cTermCode = -1;
  m.combined = false;
  const int type = def.getModificationType();
  // The type is a shift count and must lie between 0 and 31; type 5, for example, gives kind 32.
  m.kind = 1u << static_cast<unsigned>(type);
  m.changesResidues = m.changesCTerm = m.changesNTerm = false;
  m.deltaMasses = {};
  // Both termini go back to plain first, since at most one of them is replaced below.
  m.nTermMasses = {m.plainNTermMass(0), m.plainNTermMass(1), 0.0, 0.0};
  m.cTermMasses = {m.plainCTermMass(0), m.plainCTermMass(1), 0.0, 0.0};
  residueLossVectors(m).clear();
  nTermLossVectors(m).clear();
  cTermLossVectors(m).clear();

  const SortedLosses losses = sortedLosses(def);
  // Stays {0, 0} without a master loss, which makes the mass less loss equal to the full mass.
  std::array<double, 2> firstMaster{};
  bool ok = true;
  if (isCTermType(type)) {
    m.changesCTerm = true;
    ok = appendLosses(losses, cTermLossVectors(m), m.title, firstMaster);
    m.cTermMasses = {def.getCTerminusMass(0), def.getCTerminusMass(1), firstMaster[0],
                     firstMaster[1]};
  } else if (isNTermType(type)) {
    m.changesNTerm = true;
    ok = appendLosses(losses, nTermLossVectors(m), m.title, firstMaster);
    m.nTermMasses = {def.getNTerminusMass(0), def.getNTerminusMass(1), firstMaster[0],
                     firstMaster[1]};
  } else {
    m.changesResidues = true;
    ok = appendLosses(losses, residueLossVectors(m), m.title, firstMaster);
    m.deltaMasses = {def.getDelta(0), def.getDelta(1), firstMaster[0], firstMaster[1]};
  }

  m.residueFlags = {};
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::size_t i = letterIndex(letter);
    const bool modified = def.isResidueModified(letter);
    m.residueMassMono[i] = def.getModifiedResidueMass(0, letter);
    m.residueMassAvg[i] = def.getModifiedResidueMass(1, letter);
    m.residueFlags[static_cast<unsigned char>(letter)] = modified ? 1 : 0;
    m.residueLossMono[i] = modified ? firstMaster[0] : 0.0;
    m.residueLossAvg[i] = modified ? firstMaster[1] : 0.0;
    // A listed residue at a terminus keeps its flag but gets no residue delta, because its shift
    // already sits in the terminal mass.
    const bool shifted = modified && m.changesResidues;
    m.residueDeltaMono[i] = shifted ? def.getDelta(0) : 0.0;
    m.residueDeltaAvg[i] = shifted ? def.getDelta(1) : 0.0;
    if (modified) m.residues += letter;
  }
  m.residueCount = def.getNumberOfModifiedResidues();
  m.overlapsOther = m.splitIntoSingles = m.singleSite = m.splitOff = false;
  m.groupNumber = 0;
  m.hasNeutralLosses = !losses.mono.empty();

  m.ignoreMono.clear();
  m.ignoreAvg.clear();
  for (int i = 0; i < def.getNumberOfIgnoreMasses(); ++i) {
    m.ignoreMono.push_back(def.getIgnoreMass(0, i));
    m.ignoreAvg.push_back(def.getIgnoreMass(1, i));
  }
  m.reqPepLossMono = def.getReqPepNeutralLoss(0);
  m.reqPepLossAvg = def.getReqPepNeutralLoss(1);
  m.pepLossMono = def.getPepNeutralLoss(0);
  m.pepLossAvg = def.getPepNeutralLoss(1);

  m.hidden = def.isHidden();
  m.use = use;
  m.isSubstitution = def.isSubstitution();
  m.isMonolink = def.isMonolink();
  m.isCrosslinker = def.isCrosslinker();
  m.looplinkAllowed = def.isLooplinkAllowed();
  m.monolinkNTerm = m.isMonolink && m.changesNTerm;
  m.monolinkCTerm = m.isMonolink && m.changesCTerm;
  m.linkerIndex = def.getLinkerIndex();
  // After 433 or 434 the record is still filled, though the result is false. The integer masses,
  // delta and Differs flags are not set here, so setMassType has to follow.
  return ok;
}

// Each variable modification v, in list order (the list grows while it is
// walked), is made current for massType and related to the first fixed
// modification it overlaps: residues that the fixed one does not modify are
// split off into an entry of their own; over a fixed modification of a
// modification group (use 2) v stacks on it, otherwise v's masses become
// relative to it. A v left with no mass difference at all is deleted.
void prepareVariableModifications(int massType, std::vector<CModification*>& variableMods,
                                  int fixedCount, CModification* const* fixedMods) {
  std::size_t i = 0;
  while (i < variableMods.size()) {
    CModification& v = *variableMods[i];
    v.setMassType(massType);
    // The first overlapping fixed modification settles v, so the order of fixedMods matters. A
    // null list or null entry is passed over.
    for (int k = 0; k < fixedCount && fixedMods != nullptr; ++k) {
      CModification* f = fixedMods[k];
      if (f == nullptr) continue;
      const int overlap = overlapKind(v, *f);
      if (overlap == 0) continue;
      // Splitting comes first, so that the delta change below does not reach residues that f
      // leaves alone.
      if (overlap == 1) splitAgainstFixed(v, *f, variableMods);
      if (f->use == CModification::kGroupFixed && v.use == CModification::kVariable) {
        stackOnGroupFixed(v, *f, massType);
      } else {
        relativeToFixed(v, *f);
      }
      break;
    }
    // A variable +80 on S over a fixed +80 on S ends with delta 0 and is dropped when its losses
    // match too. After the erase i stays, because the next entry has moved into its place.
    if (!v.cTermDiffers && !v.nTermDiffers && v.delta == 0 && v.deltaLessLoss == 0) {
      delete &v;
      variableMods.erase(variableMods.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace korvex
