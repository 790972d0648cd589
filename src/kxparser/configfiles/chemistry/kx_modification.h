// One named modification in the form the search engine consumes: a mod_file
// name (a Unimod title, a blank and the parenthesised sites, such as
// "Phospho (ST)" or "Acetyl (Protein N-term)"), where it applies (its kind
// and residues), its masses, its neutral losses, its visibility flags and its
// crosslinking role.
//
// The entry also keeps its definition as the lines of the modification-file
// text form ("Title", "Hidden", "Ignore", "NeutralLoss", "PepNeutralLoss",
// "ReqPepNeutralLoss" and the position lines named by the kind's keyword);
// every definition setter keeps those lines in step. Numbers in the lines
// always use a decimal point, whatever the process locale.
//
// Masses come in pairs, index 0 monoisotopic and 1 average; a mass type of 0
// selects the monoisotopic and any other value the average mass. Residue,
// element and terminal-group masses come from the entry's kx_masses table,
// which copies of the entry share.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kxparser/common/kx_customproperty.h"
#include "kxparser/configfiles/chemistry/kx_masses.h"

namespace tessolin {

class kx_umod_configfile;
class kx_umod_modification;
class kx_umod_specificity;

class kx_modification : public kx_customproperty {
 public:
  // Kinds: where the modification applies.
  static constexpr int kResidues = 0;
  static constexpr int kNterm = 1;
  static constexpr int kCterm = 2;
  static constexpr int kProteinNterm = 3;
  static constexpr int kProteinCterm = 4;
  static constexpr int kResiduesNterm = 5;
  static constexpr int kResiduesCterm = 6;
  static constexpr int kResiduesProteinNterm = 7;
  static constexpr int kResiduesProteinCterm = 8;
  static constexpr int kKindCount = 9;

  using MassPair = std::array<double, 2>;

  // The entry gets its own copy of masses, or a default table for null.
  explicit kx_modification(const kx_masses* masses = nullptr);
  // Copies share the masses table of the entry they copy.
  kx_modification(const kx_modification& other);
  kx_modification& operator=(const kx_modification& other);
  ~kx_modification() override = default;
  void copyFrom(const kx_modification& other);

  // The keyword that names the position lines of kind; "" outside 0..8.
  static const char* kindKeyword(int kind);
  static bool kindHasResidues(int kind);
  static bool kindIsNterminal(int kind);
  static bool kindIsCterminal(int kind);
  // The kind of a Unimod specificity's position and site (exact comparison).
  static int kindOfSpecificity(const std::string& position, const std::string& site);

  const std::string& getTitle() const { return m_title; }
  int getModificationType() const { return m_kind; }
  double getDelta(int massType) const { return m_delta[slot(massType)]; }
  double getNTerminusMass(int massType) const { return m_nTerminus[slot(massType)]; }
  double getCTerminusMass(int massType) const { return m_cTerminus[slot(massType)]; }
  // Letters in either case; 0 outside A-Z.
  double getModifiedResidueMass(int massType, char residue) const;
  // Letters in either case; false outside A-Z.
  bool isResidueModified(char residue) const;
  int getNumberOfModifiedResidues() const { return m_residueCount; }
  std::vector<double> getNeutralLoss(int massType) const { return m_neutralLoss[slot(massType)]; }
  std::vector<double> getPepNeutralLoss(int massType) const {
    return m_pepNeutralLoss[slot(massType)];
  }
  std::vector<double> getReqPepNeutralLoss(int massType) const {
    return m_reqPepNeutralLoss[slot(massType)];
  }
  // A bit is set when the Unimod neutral loss is not flagged.
  std::vector<bool> getNeutralLossFlags() const { return m_neutralLossFlags; }
  int getNumberOfIgnoreMasses() const { return static_cast<int>(m_ignore[0].size()); }
  // 0 for an index outside 0 .. getNumberOfIgnoreMasses() - 1.
  double getIgnoreMass(int massType, int index) const;
  bool isHidden() const { return m_hidden; }
  bool isSubstitution() const { return m_substitution; }
  bool getShowInLongList() const { return m_showInLongList; }
  bool getUseInErrorTolerant() const { return m_useInErrorTolerant; }
  bool isMonolink() const { return m_monolink; }
  bool isCrosslinker() const { return m_crosslinker; }
  bool isLooplinkAllowed() const { return m_looplinkAllowed; }
  int getLinkerIndex() const { return m_linkerIndex; }
  const kx_masses& getMasses() const { return *m_masses; }
  const std::shared_ptr<const kx_masses>& getSharedMasses() const { return m_masses; }

  // A linking entry has no neutral losses: true empties all three lists and
  // the flag bits (the lines stay).
  void setMonolink(bool monolink);
  void setCrosslinker(bool crosslinker);
  void setLooplinkAllowed(bool allowed) { m_looplinkAllowed = allowed; }
  void setLinkerIndex(int index) { m_linkerIndex = index; }

  // Shares masses; null gives a new default table. The derived masses are
  // not recomputed.
  void setMasses(std::shared_ptr<const kx_masses> masses);

  void setTitle(const std::string& title);
  void setHidden(bool hidden);
  void setShowInShortList(bool show) { setHidden(!show); }
  void setShowInLongList(bool show) { m_showInLongList = show; }
  void setUseInErrorTolerant(bool use) { m_useInErrorTolerant = use; }
  void setSubstitution(bool substitution) { m_substitution = substitution; }
  // A change of kind removes every position line; a kind outside 0..8 is
  // ignored.
  void setModificationType(int kind);
  void addResidue(char residue, double mono, double average);
  void setDelta(double mono, double average);
  // Only for N-terminal kinds (1, 3, 5, 7); the mass includes the group.
  void setNTerminusMass(double mono, double average);
  // Only for C-terminal kinds (2, 4, 6, 8); the mass includes the group.
  void setCTerminusMass(double mono, double average);
  void addIgnoreMass(double mono, double average);
  // Missing flag bits count as set (not flagged). An empty flag list writes
  // the lines without the flag digit.
  void setNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average,
                      const std::vector<bool>& flags);
  void setPepNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average);
  void setReqPepNeutralLoss(const std::vector<double>& mono, const std::vector<double>& average);

  // Rebuilds the entry as the mod_file name of the Unimod configuration;
  // false (and a reset entry) when no modification has that exact name.
  bool setFromUnimod(const std::string& name, const kx_umod_configfile& unimod);
  // Fills a fresh entry for one specificity of modification whose name
  // suffix (prefix, sites) was already built. The masses table must be set.
  void fillFromSpecificity(const kx_umod_modification& modification,
                           const kx_umod_specificity& specificity,
                           const std::pair<std::string, std::string>& suffix);

 private:
  static std::size_t slot(int massType) { return massType == 0 ? 0 : 1; }
  void resetDefinition();
  void removePositionLines();
  void writeTerminusLines(int kind, const MassPair& mass);
  void clearNeutralLosses();
  static void replaceLossLines(kx_customproperty& lines, const char* name,
                               const std::array<std::vector<double>, 2>& losses);

  std::shared_ptr<const kx_masses> m_masses;
  std::string m_title;
  int m_kind = kResidues;
  bool m_hidden = false;
  bool m_substitution = false;
  bool m_showInLongList = true;
  bool m_useInErrorTolerant = true;
  MassPair m_delta{};
  std::array<bool, kx_masses::kResidueCount> m_residueFlags{};
  int m_residueCount = 0;
  std::array<MassPair, kx_masses::kResidueCount> m_residueMasses{};
  MassPair m_nTerminus{};
  MassPair m_cTerminus{};
  std::array<std::vector<double>, 2> m_neutralLoss;
  std::vector<bool> m_neutralLossFlags;
  std::array<std::vector<double>, 2> m_pepNeutralLoss;
  std::array<std::vector<double>, 2> m_reqPepNeutralLoss;
  std::array<std::vector<double>, 2> m_ignore;
  bool m_monolink = false;
  bool m_crosslinker = false;
  bool m_looplinkAllowed = false;
  int m_linkerIndex = -1;
};

}  // namespace tessolin
