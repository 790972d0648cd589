/*
 * Keeps one modification both as numeric members and as text lines in the inherited property list,
 * and setters such as setDelta update the two together. setFromUnimod resets the entry, finds the
 * specificity whose built name matches, installs a masses table and has fillFromSpecificity call
 * the setters. Their order matters: addResidue and the mass setters branch on the kind, and
 * terminal lines with residues come from the residue flags. Delta and absolute mass are derived
 * from each other through the table when a setter runs, so a later setMasses changes neither.
 */
#include "kxparser/configfiles/chemistry/kx_modification.h"

#include <algorithm>
#include <charconv>

#include "kxparser/configfiles/chemistry/kx_umod_composition.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_modification.h"
#include "kxparser/configfiles/chemistry/kx_umod_neutralloss.h"
#include "kxparser/configfiles/chemistry/kx_umod_specificity.h"

namespace tessolin {
namespace {

// Indexed by the kind constants, so the order must follow their values 0 to 8: kind 5,
// kResiduesNterm, reads "ResiduesNterm". A string left out would still compile and leave a null
// pointer in the last slot.
constexpr std::array<const char*, kx_modification::kKindCount> kKindKeywords = {
    "Residues",
    "Nterm",
    "Cterm",
    "ProteinNterm",
    "ProteinCterm",
    "ResiduesNterm",
    "ResiduesCterm",
    "ResiduesProteinNterm",
    "ResiduesProteinCterm",
};

constexpr const char* kTitleLine = "Title";
constexpr const char* kHiddenLine = "Hidden";
constexpr const char* kIgnoreLine = "Ignore";
constexpr const char* kNeutralLossLine = "NeutralLoss";
constexpr const char* kPepNeutralLossLine = "PepNeutralLoss";
constexpr const char* kReqPepNeutralLossLine = "ReqPepNeutralLoss";
constexpr const char* kModFileDelimiter = ":";

// Fixed-point text with a decimal point whatever the locale ("%.*f").
std::string fixed(double value, int decimals) {
  char buffer[64];
  // to_chars writes no terminating zero, so the string has to end at result.ptr. A value of 1.5
  // with 4 decimals gives "1.5000".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// "%.6f %.4f"
std::string massText(double mono, double average) {
  return fixed(mono, 6) + " " + fixed(average, 4);
}

// "%c %.6f %.4f"
std::string residueText(char residue, double mono, double average) {
  return std::string(1, residue) + " " + massText(mono, average);
}

}  // namespace

kx_modification::kx_modification(const kx_masses* masses) {
  setDefaultDelimiter(kModFileDelimiter);
  // The table is copied, so the caller may change or destroy its own afterwards. A constructed
  // entry always has a table, because setMasses replaces null with a default one and copyFrom
  // takes another entry's pointer. The setters rely on this and dereference m_masses unchecked.
  m_masses = masses != nullptr ? std::make_shared<const kx_masses>(*masses)
                               : std::make_shared<const kx_masses>();
}

kx_modification::kx_modification(const kx_modification& other) : kx_customproperty(other) {
  copyFrom(other);
}

kx_modification& kx_modification::operator=(const kx_modification& other) {
  copyFrom(other);
  return *this;
}

// Serves both the copy constructor and the assignment. A new member has to be added here as well,
// or a copy would keep the default and an assigned entry its old value.
void kx_modification::copyFrom(const kx_modification& other) {
  if (&other == this) return;
  assignFrom(other);
  m_masses = other.m_masses;
  m_title = other.m_title;
  m_kind = other.m_kind;
  m_hidden = other.m_hidden;
  m_substitution = other.m_substitution;
  m_showInLongList = other.m_showInLongList;
  m_useInErrorTolerant = other.m_useInErrorTolerant;
  m_delta = other.m_delta;
  m_residueFlags = other.m_residueFlags;
  m_residueCount = other.m_residueCount;
  m_residueMasses = other.m_residueMasses;
  m_nTerminus = other.m_nTerminus;
  m_cTerminus = other.m_cTerminus;
  m_neutralLoss = other.m_neutralLoss;
  m_neutralLossFlags = other.m_neutralLossFlags;
  m_pepNeutralLoss = other.m_pepNeutralLoss;
  m_reqPepNeutralLoss = other.m_reqPepNeutralLoss;
  m_ignore = other.m_ignore;
  m_monolink = other.m_monolink;
  m_crosslinker = other.m_crosslinker;
  m_looplinkAllowed = other.m_looplinkAllowed;
  m_linkerIndex = other.m_linkerIndex;
}

const char* kx_modification::kindKeyword(int kind) {
  if (kind < 0 || kind >= kKindCount) return "";
  return kKindKeywords[static_cast<std::size_t>(kind)];
}

bool kx_modification::kindHasResidues(int kind) {
  // The range test depends on the four combined kinds keeping the adjacent values 5 to 8.
  return kind == kResidues || (kind >= kResiduesNterm && kind <= kResiduesProteinCterm);
}

bool kx_modification::kindIsNterminal(int kind) {
  return kind == kNterm || kind == kProteinNterm || kind == kResiduesNterm ||
         kind == kResiduesProteinNterm;
}

bool kx_modification::kindIsCterminal(int kind) {
  return kind == kCterm || kind == kProteinCterm || kind == kResiduesCterm ||
         kind == kResiduesProteinCterm;
}

// A site that names the terminus itself gives the plain terminal kind, another site the combined
// kind: "Any N-term" with "N-term" gives kNterm, with "Q" kResiduesNterm. The protein positions
// also accept "-" for the bare terminus, so "Protein C-term" with "-" gives kProteinCterm. An
// unknown position falls back to kResidues whatever the site.
int kx_modification::kindOfSpecificity(const std::string& position, const std::string& site) {
  if (position == "Anywhere") {
    if (site == "N-term") return kNterm;
    if (site == "C-term") return kCterm;
    return kResidues;
  }
  if (position == "Any N-term") return site == "N-term" ? kNterm : kResiduesNterm;
  if (position == "Any C-term") return site == "C-term" ? kCterm : kResiduesCterm;
  if (position == "Protein N-term") {
    return (site == "-" || site == "N-term") ? kProteinNterm : kResiduesProteinNterm;
  }
  if (position == "Protein C-term") {
    return (site == "-" || site == "C-term") ? kProteinCterm : kResiduesProteinCterm;
  }
  return kResidues;
}

// The masses start at zero and are written only under kResidues, by addResidue and setDelta. A
// residue flagged under a terminal kind therefore gets no mass here; its mass is the terminus
// mass.
double kx_modification::getModifiedResidueMass(int massType, char residue) const {
  const int index = kx_masses::residueIndex(residue);
  if (index < 0) return 0.0;
  return m_residueMasses[static_cast<std::size_t>(index)][slot(massType)];
}

bool kx_modification::isResidueModified(char residue) const {
  const int index = kx_masses::residueIndex(residue);
  return index >= 0 && m_residueFlags[static_cast<std::size_t>(index)];
}

// Both lists of m_ignore grow together in addIgnoreMass, so one index names the same entry for
// either mass type.
double kx_modification::getIgnoreMass(int massType, int index) const {
  const std::vector<double>& masses = m_ignore[slot(massType)];
  if (index < 0 || static_cast<std::size_t>(index) >= masses.size()) return 0.0;
  return masses[static_cast<std::size_t>(index)];
}

// Ignore masses are not losses and stay. The emptied lists do not come back when the linking role
// is switched off again, since setMonolink(false) and setCrosslinker(false) change only their
// flag.
void kx_modification::clearNeutralLosses() {
  for (auto* list : {&m_neutralLoss, &m_pepNeutralLoss, &m_reqPepNeutralLoss}) {
    (*list)[0].clear();
    (*list)[1].clear();
  }
  m_neutralLossFlags.clear();
}

void kx_modification::setMonolink(bool monolink) {
  m_monolink = monolink;
  if (monolink) clearNeutralLosses();
}

void kx_modification::setCrosslinker(bool crosslinker) {
  m_crosslinker = crosslinker;
  if (crosslinker) clearNeutralLosses();
}

void kx_modification::setMasses(std::shared_ptr<const kx_masses> masses) {
  m_masses = masses != nullptr ? std::move(masses) : std::make_shared<const kx_masses>();
}

void kx_modification::setTitle(const std::string& title) {
  m_title = title;
  // An existing title line is changed at its index, so renaming does not add a second one.
  const int index = findIndex(kTitleLine);
  if (index >= 0) {
    setValueAt(index, title.c_str());
  } else {
    addProperty(kTitleLine, title.c_str(), kModFileDelimiter, true);
  }
}

// The presence of the line is the flag, which is why its value is empty. Looking it up first keeps
// a repeated call with true from adding another line.
void kx_modification::setHidden(bool hidden) {
  m_hidden = hidden;
  if (!hidden) {
    removeByName(kHiddenLine);
  } else if (findIndex(kHiddenLine) < 0) {
    addProperty(kHiddenLine, "", " ");
  }
}

// The keywords overlap as prefixes, since "Residues" also starts the four combined ones. None of
// the other line names used here, such as "NeutralLoss" or "Title", starts with a kind keyword, so
// those lines are not matched.
void kx_modification::removePositionLines() {
  for (const char* keyword : kKindKeywords) removeByPrefix(keyword);
}

// Asking for the current kind changes nothing and keeps the lines. On a real change the residue
// flags, masses and delta stay as they were, so a mass setter or addResidue has to follow to write
// lines for the new kind.
void kx_modification::setModificationType(int kind) {
  if (kind < 0 || kind >= kKindCount || kind == m_kind) return;
  m_kind = kind;
  removePositionLines();
}

// Marks a residue and, for kResidues alone, also stores its absolute mass and writes its line.
// Under a terminal kind the masses passed are ignored, and the lines wait for setDelta or a
// terminus setter, which walk the flags.
void kx_modification::addResidue(char residue, double mono, double average) {
  const int index = kx_masses::residueIndex(residue);
  if (index < 0) return;
  const auto i = static_cast<std::size_t>(index);
  // A residue added twice counts once, so m_residueCount equals the number of set flags.
  if (!m_residueFlags[i]) {
    m_residueFlags[i] = true;
    ++m_residueCount;
  }
  if (m_kind != kResidues) return;
  // The letter is rebuilt from the index, so 'c' and 'C', both index 2, are written as 'C'.
  const char letter = static_cast<char>('A' + index);
  m_residueMasses[i] = {mono, average};
  // The entry has one delta for all its residues, taken from the latest one added: a mass of 160
  // over a table mass of 103 leaves 57.
  m_delta = {mono - m_masses->getResidueMass(0, letter),
             average - m_masses->getResidueMass(1, letter)};
  addProperty(kKindKeywords[kResidues], residueText(letter, mono, average).c_str(),
              kModFileDelimiter);
}

// Only adds lines, so callers remove the old ones first. A combined kind repeats the same terminal
// mass for each flagged residue in alphabetical order: with Q and E flagged there is a line for E,
// then one for Q. With no residue flagged such a kind gets no line.
void kx_modification::writeTerminusLines(int kind, const MassPair& mass) {
  const char* keyword = kindKeyword(kind);
  if (!kindHasResidues(kind)) {
    addProperty(keyword, massText(mass[0], mass[1]).c_str(), kModFileDelimiter);
    return;
  }
  for (int i = 0; i < kx_masses::kResidueCount; ++i) {
    if (!m_residueFlags[static_cast<std::size_t>(i)]) continue;
    const char letter = static_cast<char>('A' + i);
    addProperty(keyword, residueText(letter, mass[0], mass[1]).c_str(), kModFileDelimiter);
  }
}

// Turns a mass shift into absolute masses. With a delta of 16, a flagged residue of table mass 100
// becomes 116, and a terminus whose group weighs 1 becomes 17. The old position lines go first so
// that repeated calls do not pile them up.
void kx_modification::setDelta(double mono, double average) {
  m_delta = {mono, average};
  removePositionLines();
  if (m_kind == kResidues) {
    for (int i = 0; i < kx_masses::kResidueCount; ++i) {
      const auto index = static_cast<std::size_t>(i);
      if (!m_residueFlags[index]) continue;
      const char letter = static_cast<char>('A' + i);
      m_residueMasses[index] = {m_masses->getResidueMass(0, letter) + mono,
                                m_masses->getResidueMass(1, letter) + average};
      addProperty(kKindKeywords[kResidues],
                  residueText(letter, m_residueMasses[index][0], m_residueMasses[index][1]).c_str(),
                  kModFileDelimiter);
    }
  } else if (kindIsNterminal(m_kind)) {
    m_nTerminus = {m_masses->getNtermGroupMass(0) + mono, m_masses->getNtermGroupMass(1) + average};
    writeTerminusLines(m_kind, m_nTerminus);
  } else if (kindIsCterminal(m_kind)) {
    m_cTerminus = {m_masses->getCtermGroupMass(0) + mono, m_masses->getCtermGroupMass(1) + average};
    writeTerminusLines(m_kind, m_cTerminus);
  }
}

// Works the other way round from setDelta, with the absolute mass going in and the delta coming
// out: 43 over a group mass of 1 gives 42.
void kx_modification::setNTerminusMass(double mono, double average) {
  if (!kindIsNterminal(m_kind)) return;
  m_nTerminus = {mono, average};
  m_delta = {mono - m_masses->getNtermGroupMass(0), average - m_masses->getNtermGroupMass(1)};
  // Removing the current keyword's lines is enough, because setModificationType dropped those of
  // the earlier kind when the kind changed.
  removeByName(kindKeyword(m_kind));
  writeTerminusLines(m_kind, m_nTerminus);
}

// Mirrors setNTerminusMass for the other end. Under kResidues or an N-terminal kind it returns
// before touching masses, delta or lines.
void kx_modification::setCTerminusMass(double mono, double average) {
  if (!kindIsCterminal(m_kind)) return;
  m_cTerminus = {mono, average};
  m_delta = {mono - m_masses->getCtermGroupMass(0), average - m_masses->getCtermGroupMass(1)};
  removeByName(kindKeyword(m_kind));
  writeTerminusLines(m_kind, m_cTerminus);
}

// Appends instead of replacing, unlike the loss setters, so filling the same entry twice would
// list its ignore masses twice.
void kx_modification::addIgnoreMass(double mono, double average) {
  m_ignore[0].push_back(mono);
  m_ignore[1].push_back(average);
  addProperty(kIgnoreLine, massText(mono, average).c_str(), ": ");
}

void kx_modification::setNeutralLoss(const std::vector<double>& mono,
                                     const std::vector<double>& average,
                                     const std::vector<bool>& flags) {
  removeByName(kNeutralLossLine);
  m_neutralLoss = {mono, average};
  const std::size_t count = std::min(mono.size(), average.size());
  // Whether digits are written depends on the list as passed, because the padded member is no
  // longer empty once there are losses.
  const bool withFlags = !flags.empty();
  m_neutralLossFlags = flags;
  if (m_neutralLossFlags.size() < count) m_neutralLossFlags.resize(count, true);
  for (std::size_t i = 0; i < count; ++i) {
    std::string value = massText(mono[i], average[i]);
    // The digit is the inverse of the bit: set gives 0, cleared gives 1. With two losses and flags
    // {false}, the second bit is padded to true, so the lines end in 1 and 0.
    if (withFlags) value += m_neutralLossFlags[i] ? " 0" : " 1";
    addProperty(kNeutralLossLine, value.c_str(), kModFileDelimiter);
  }
}

// The shorter list sets the number of lines, so three mono and two average masses give two. Empty
// lists just remove the old lines.
void kx_modification::replaceLossLines(kx_customproperty& lines, const char* name,
                                       const std::array<std::vector<double>, 2>& losses) {
  lines.removeByName(name);
  const std::size_t count = std::min(losses[0].size(), losses[1].size());
  for (std::size_t i = 0; i < count; ++i) {
    lines.addProperty(name, massText(losses[0][i], losses[1][i]).c_str(), kModFileDelimiter);
  }
}

void kx_modification::setPepNeutralLoss(const std::vector<double>& mono,
                                        const std::vector<double>& average) {
  m_pepNeutralLoss = {mono, average};
  replaceLossLines(*this, kPepNeutralLossLine, m_pepNeutralLoss);
}

void kx_modification::setReqPepNeutralLoss(const std::vector<double>& mono,
                                           const std::vector<double>& average) {
  m_reqPepNeutralLoss = {mono, average};
  replaceLossLines(*this, kReqPepNeutralLossLine, m_reqPepNeutralLoss);
}

// Assigning a new entry also brings in a default masses table and clears the linking role, so a
// wanted table has to be set afterwards.
void kx_modification::resetDefinition() { *this = kx_modification(); }

void kx_modification::fillFromSpecificity(const kx_umod_modification& modification,
                                          const kx_umod_specificity& specificity,
                                          const std::pair<std::string, std::string>& suffix) {
  setHidden(specificity.isHidden());
  // This goes through setHidden too, so the short-list value is the one that stands in m_hidden
  // and the "Hidden" line.
  setShowInShortList(specificity.getShowInShortList());
  setShowInLongList(specificity.getShowInLongList());
  setUseInErrorTolerant(specificity.getUseInErrorTolerant());
  setSubstitution(specificity.getClassification() == "AA substitution");

  for (int i = 0; i < modification.getNumberOfIgnores(); ++i) {
    const kx_umod_composition* ignore = modification.getIgnore(i);
    addIgnoreMass(ignore->getMonoMass(), ignore->getAvgeMass());
  }

  std::vector<double> mono;
  std::vector<double> average;
  std::vector<bool> flags;
  for (int i = 0; i < specificity.getNumberOfNeutralLoss(); ++i) {
    const kx_umod_neutralloss* loss = specificity.getNeutralLoss(i);
    mono.push_back(loss->getMonoMass());
    average.push_back(loss->getAvgeMass());
    // The stored bit is the inverse of the Unimod flag, and setNeutralLoss inverts it again for
    // the line, so a flagged loss ends up with the digit 1.
    flags.push_back(!loss->getFlag());
  }
  setNeutralLoss(mono, average, flags);

  std::array<std::vector<double>, 2> optional;
  std::array<std::vector<double>, 2> required;
  for (int i = 0; i < specificity.getNumberOfPepNeutralLoss(); ++i) {
    const kx_umod_neutralloss* loss = specificity.getPepNeutralLoss(i);
    // Peptide losses share one source list and are split by flag: flagged ones are required, the
    // rest optional.
    auto& target = loss->getFlag() ? required : optional;
    target[0].push_back(loss->getMonoMass());
    target[1].push_back(loss->getAvgeMass());
  }
  setPepNeutralLoss(optional[0], optional[1]);
  setReqPepNeutralLoss(required[0], required[1]);

  const int kind = kindOfSpecificity(specificity.getPosition(), specificity.getSite());
  // The kind must be set before residues and masses: addResidue decides by it whether to write a
  // line, and the terminus setters return silently when it does not fit.
  setModificationType(kind);
  if (kindHasResidues(kind)) {
    // The zero masses are placeholders. For kResidues they give a wrong delta and lines for a
    // moment, which setDelta below replaces; for terminal kinds addResidue ignores them.
    for (const char residue : suffix.second) addResidue(residue, 0.0, 0.0);
  }
  setTitle(modification.getTitle() + " (" + suffix.first + suffix.second + ")");

  const kx_umod_composition* delta = modification.getDelta();
  const double deltaMono = delta != nullptr ? delta->getMonoMass() : 0.0;
  const double deltaAverage = delta != nullptr ? delta->getAvgeMass() : 0.0;
  if (kind == kResidues) {
    setDelta(deltaMono, deltaAverage);
  } else if (kindIsNterminal(kind)) {
    // The setter expects the mass with the terminal group included and subtracts the group again,
    // so the stored delta comes back to the Unimod value apart from rounding.
    setNTerminusMass(deltaMono + m_masses->getNtermGroupMass(0),
                     deltaAverage + m_masses->getNtermGroupMass(1));
  } else {
    setCTerminusMass(deltaMono + m_masses->getCtermGroupMass(0),
                     deltaAverage + m_masses->getCtermGroupMass(1));
  }
}

// The reset comes first, so each false return leaves an empty entry instead of the previous
// definition.
bool kx_modification::setFromUnimod(const std::string& name, const kx_umod_configfile& unimod) {
  resetDefinition();
  const int index = unimod.findModificationByModFileName(name.c_str());
  if (index < 0 || index >= unimod.getNumberOfModifications()) return false;
  const kx_umod_modification* modification = unimod.getModification(index);
  if (modification == nullptr) return false;
  kx_umod_modification::WorkList work = modification->listSpecificities();
  while (!work.empty()) {
    const kx_umod_specificity* specificity = work.front();
    // The specificity is taken off before its suffix is built, so makeModFileSuffix gets only the
    // ones still waiting in the list.
    work.pop_front();
    const auto suffix = kx_umod_modification::makeModFileSuffix(work, *specificity);
    // The name has to match in full, for example title "Phospho", an empty prefix and sites "ST"
    // for "Phospho (ST)".
    if (modification->getTitle() + " (" + suffix.first + suffix.second + ")" != name) continue;
    // The table must be in place before filling, because the residue and terminus masses are
    // computed from it. It is built only once a match is found.
    setMasses(std::make_shared<const kx_masses>(unimod, true));
    fillFromSpecificity(*modification, *specificity, suffix);
    return true;
  }
  return false;
}

}  // namespace tessolin
