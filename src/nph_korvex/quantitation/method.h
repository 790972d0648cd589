// CMethod: the registry of every modification that takes part in one
// preparation or pass of a search. It loads the Unimod configurations (once
// per process) and the modification aliases (every time), turns each
// modification name into a definition, decides whether a fixed modification
// may stay fixed, makes one entry per modification and announces it to the
// observers already registered (the conflict rules), and files every
// accepted entry. The modification groups read its lists afterwards to build
// the mass tables of the search.
//
// One object per preparation or pass: the modification groups replace it at
// every reset. Fill order: the form's variable modifications and the
// crosslinker modifications (addCrossLinkMods), the form's fixed
// modifications (addFormFixedMods), the quantitation method
// (setQuantitationMethod); later, while queries are read, each query's own
// variable modifications (addFormVariableMod).
//
// Messages go through the search process's report (reportSearchMessage). A
// fatal message ends the process when the error reporter is set to; when it
// returns instead, the operation goes on as documented per operation.
//
// Threads: everything but addFormVariableMod runs on the thread that
// prepares the pass. addFormVariableMod may come from several query-reading
// threads; the caller holds one process-wide mutex around each query's
// additions and the reading and removal of that query's lists.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nph_korvex/driver/unimod_prefetch.h"
#include "nph_korvex/quantitation/method_broadcast.h"
#include "nph_korvex/quantitation/method_groups.h"
#include "nph_korvex/quantitation/mod_entry.h"

namespace tessolin {
class kx_crosslinking_method;
class kx_errs;
class kx_modification;
class kx_modvector;
class kx_quant_component;
class kx_quant_method;
class kx_quant_modgroup;
class kx_umod_modification;
}  // namespace tessolin

namespace korvex {

class CGlobalContext;

// Where the search's crosslinkers attach, as the search process passes it
// to the fixed-modification handling when crosslinking is on: one-letter
// residue texts and site kinds (kResidueSite, kNTerminalSite...), index by
// index.
struct CrossLinkerSites {
  static constexpr int kResidueSite = 0;
  static constexpr int kNTerminalSite = 1;
  static constexpr int kCTerminalSite = 2;
  static constexpr int kProteinNTerminalSite = 3;
  static constexpr int kProteinCTerminalSite = 4;

  std::vector<std::string> residues;
  std::vector<int> kinds;
};

// Title of a crosslinker's Unimod modification -> titles of the monolink and
// loop-link modifications derived from it.
using LinkerMap = std::map<std::string, std::vector<std::string>>;

// One modification that addCrossLinkMods will add, before its entry is made.
// Outside crosslinking every record is (-1, false, false, false, name,
// definition).
struct CollectedModification {
  int neutralLossIndex = -1;  // the linker neutral loss it stems from; -1 none
  bool loopLinkAllowed = false;
  bool crosslinker = false;
  bool monolink = false;
  std::string name;
  std::unique_ptr<tessolin::kx_modification> definition;  // null when unresolved
};

class CMethod : public CMethodBroadcast {
 public:
  static constexpr const char* kUnimodFile = kInstalledUnimod.fileName;
  static constexpr const char* kUnimodXLFile = kInstalledUnimodXL.fileName;
  static constexpr const char* kUnimodSchemaFile = kInstalledUnimodSchema;
  static constexpr const char* kUnimodSnapshot = kInstalledUnimod.snapshot;
  static constexpr const char* kUnimodXLSnapshot = kInstalledUnimodXL.snapshot;

  // context is not owned; it is copied into every entry.
  explicit CMethod(CGlobalContext* context);
  ~CMethod() override;

  // Reads the alias file every time; each Unimod configuration only while it
  // holds no modification (through its snapshot), applying the specificity visibility of groupIds
  // (null: of the running process's session). An alias error (503, 506)
  // stops it before any Unimod file is read; 483 / 608 name a Unimod file
  // that failed.
  void loadUnimod(const std::vector<int>* groupIds = nullptr);

  // The current name of an old (aliased) name, else name itself. Empty after
  // 505 (the old name is still a modification of the configuration) or an
  // alias error such as 504.
  std::string resolveModName(const std::string& name, bool crossLinkVariant);

  // The definition titled exactly name, converted from the Unimod
  // modification whose modification-file names include it; with the
  // component's isotope substitutions when component has isotopes. Null
  // after 135 (no such modification, or none of its definitions carries
  // exactly that title) or 498 (an isotope or formula symbol the
  // configuration lacks). unimodCopy, when given, receives the unsubstituted
  // Unimod modification.
  std::unique_ptr<tessolin::kx_modification> getModFileModification(
      const std::string& name, bool crossLinkVariant,
      const tessolin::kx_quant_component* component = nullptr,
      tessolin::kx_umod_modification* unimodCopy = nullptr);

  // The fixed-modification check: false with 480, 481 or 482 (reported
  // only when report is set); with crosslinking on, the crosslinker-site
  // test or, without sites, no overlap with a variable entry.
  bool canBeFixed(const tessolin::kx_modification& definition, bool report,
                  const CrossLinkerSites* sites);

  // Adds the comma-separated names as form variable modifications. With
  // crosslinkMode set, the names are crosslinkers: nothing happens while
  // crosslinking is off, and with it on each crosslinker's own and derived
  // modifications come from collectLinkerModifications; 605 when linking
  // and a linker lacks its zero-mass loss. linkerMap, when given, receives
  // each crosslinker's derived titles.
  void addCrossLinkMods(const std::string& list, bool crosslinking, bool linking,
                        bool crosslinkPass, bool crosslinkMode, LinkerMap* linkerMap = nullptr);
  // Adds the comma-separated names as form fixed modifications; one that
  // cannot be fixed is added as variable (warning 274). sites: the
  // crosslinkers' sites of a crosslinking search's standard pass, or null.
  void addFormFixedMods(const std::string& list, const CrossLinkerSites* sites = nullptr);
  // Adds one name of query's own IT_MODS list (query: position in the
  // search's query list, from 0). Judged by the registered observers and the
  // query's earlier entries only; kept under the query, never registered.
  void addFormVariableMod(int query, const std::string& name);

  // The crosslinking method of the form field CROSSLINKING: empty or "None"
  // (any case) is no crosslinking. A named method is looked up, by its exact
  // name, in ../config/crosslinking.xml, read once per process (606, 607).
  void setCrossLinkingMethod(const std::string& name);
  // Writes the crosslinking method's strategy, scope, settings, filters,
  // linkers and accessions into the search parameters: 621 for a strategy
  // other than None or Brute-Force, 618 for a limit out of range (the
  // default stays), 612 / 613 for an accession's database the form does
  // not name, 609 for invalid link flags or linking without a linker.
  // Nothing without a crosslinking method in use.
  void prepareCrossLinking();

  // The quantitation method of the form fields QUANTITATION and ICAT: none
  // ("None" in any case, or empty without ICAT), 475 (ICAT with another
  // name), 476 (error-tolerant search); a named method is looked up in
  // ../config/quantitation.xml (472, 473, the name in any case). Its
  // method-level groups become method entries and each component a
  // CComponent with its groups' entries, all announced to the conflict
  // rules; 517 / 486 for a group mode the level does not allow, 488 for an
  // exclusive group beside isotopes, 474 / 490 on the exclusive groups
  // across the components.
  void setQuantitationMethod(const std::string& requestedName, bool icat);

  std::string getQuantitationMethodName() const { return m_quantitationMethodName; }
  std::string getComp() const { return m_comp; }

  // ---- what the modification groups read after the set-up ----
  CGlobalContext* context() const { return m_context; }
  // Form and method variable entries, then fixed entries, in order of
  // acceptance; each entry's definition and kind.
  const std::vector<std::unique_ptr<CModEntry>>& variableEntries() const {
    return m_variableEntries;
  }
  const std::vector<std::unique_ptr<CModEntry>>& fixedEntries() const { return m_fixedEntries; }
  const std::vector<std::unique_ptr<CComponent>>& components() const { return m_components; }
  CMethodVariableGroup* methodVariableGroup() const { return m_methodVariableGroup.get(); }
  CMethodFixedGroup* methodFixedGroup() const { return m_methodFixedGroup.get(); }
  bool isQuantitationInUse() const { return m_quantitationInUse; }
  const tessolin::kx_quant_method* quantitationMethod() const { return m_quantitationMethod; }
  bool isConstrainSearch() const { return constrainSearch(); }
  bool componentsHaveIsotopes() const { return m_componentsHaveIsotopes; }
  bool isCrossLinkingInUse() const { return m_crossLinkingInUse; }
  const std::string& crossLinkingMethodName() const { return m_crossLinkingMethodName; }
  const tessolin::kx_crosslinking_method* crossLinkingMethod() const {
    return m_crossLinkingMethod;
  }
  // A query's own entries: queryEntries(query), hasQuery(query) and
  // removeQuery(query) (CMethodBroadcast), under the caller's mutex.

 protected:
  // Whether a form's fixed modification stays fixed: canBeFixed with the
  // sites, and without them as its announcement checks it again.
  bool fixableInThisSearch(const tessolin::kx_modification& definition,
                           const CrossLinkerSites* sites);
  // Runs canBeFixed with its messages and without crosslinker sites.
  bool checkFixedModification(const tessolin::kx_modification& modification) override;

  // The records of the names; crosslinkMode off: one per name, resolved and
  // looked up in the ordinary configuration. False in crosslink mode when a
  // linker lacks the neutral losses the search needs.
  virtual bool collectLinkerModifications(bool crosslinkPass, bool crosslinkMode,
                                          const std::vector<std::string>& names,
                                          std::vector<CollectedModification>& records,
                                          LinkerMap* linkerMap);

 private:
  // Crosslink mode: each crosslinker's own modification (crosslink pass
  // only) and the monolink and loop-link modifications of its neutral
  // losses; a crosslinker without a zero-mass loss is added plain. 622 when
  // a monolink code names no loss. False unless every linker of the method
  // has a zero-mass loss.
  bool collectCrossLinkers(bool crosslinkPass, const std::vector<std::string>& names,
                           std::vector<CollectedModification>& records, LinkerMap* linkerMap);
  // prepareCrossLinking's parts; false for an invalid link flag.
  bool readCrossLinkScope(bool& linking);
  void readCrossLinkFilters();
  void readCrossLinkers();
  void readCrossLinkAccessions();

  // Announces entry as variable and files it; refused (or without a
  // definition, after 135) it is deleted.
  void addVariableEntry(std::unique_ptr<CModEntry> entry);
  // The method of the stored name in the process-wide quantitation
  // configuration, which is read when it holds no method yet; null after
  // reporting 472 (unreadable configuration) or 473 (no such method).
  const tessolin::kx_quant_method* findQuantitationMethod();

  // ---- applying the method's groups and components ----
  // One modification group's entries in order, each handed to make: the
  // mod_file texts (kind 0, taken as written), the definitions converted
  // from each local definition (kind 1, named by title) and, when asked,
  // one per unmodified element (kind 2, unnamed). component: its isotope
  // substitutions apply. What yields no definition is reported (135, 498)
  // and passed over.
  using MakeEntry = void (CMethod::*)(const std::string& name, int kind,
                                      std::unique_ptr<tessolin::kx_modification> definition);
  void forEachGroupDefinition(const tessolin::kx_quant_modgroup& group,
                              const tessolin::kx_quant_component* component, bool withUnmodified,
                              MakeEntry make);
  void applyMethodGroup(const tessolin::kx_quant_modgroup& group);
  void applyComponent(const tessolin::kx_quant_component& configuration);
  void applyComponentGroup(CComponent& component, const tessolin::kx_quant_modgroup& group);
  void checkExclusiveGroups();
  void addMethodVariableEntry(const std::string& name, int kind,
                              std::unique_ptr<tessolin::kx_modification> definition);
  void addMethodFixedEntry(const std::string& name, int kind,
                           std::unique_ptr<tessolin::kx_modification> definition);
  void addComponentVariableEntry(const std::string& name, int kind,
                                 std::unique_ptr<tessolin::kx_modification> definition);
  void addComponentExclusiveEntry(const std::string& name, int kind,
                                  std::unique_ptr<tessolin::kx_modification> definition);

  CGlobalContext* m_context;
  const tessolin::kx_quant_method* m_quantitationMethod = nullptr;
  bool m_quantitationInUse = false;
  std::string m_quantitationMethodName;
  std::string m_comp;
  bool m_componentsHaveIsotopes = false;
  const tessolin::kx_crosslinking_method* m_crossLinkingMethod = nullptr;
  bool m_crossLinkingInUse = false;
  std::string m_crossLinkingMethodName;
  std::vector<std::unique_ptr<CModEntry>> m_variableEntries;
  std::vector<std::unique_ptr<CModEntry>> m_fixedEntries;
  std::unique_ptr<CMethodVariableGroup> m_methodVariableGroup;
  std::unique_ptr<CMethodFixedGroup> m_methodFixedGroup;
  std::vector<std::unique_ptr<CComponent>> m_components;
  // The component whose group is being applied, and that group (open).
  CComponent* m_currentComponent = nullptr;
};

// Reports what a configuration file's reader refused as the configuration
// error it is (message 403, which ends the search): a value the file holds
// (a mass no chemistry reaches, with its file, line and value), or the file
// itself, unreadable (no regular file, missing). The reader's own failure
// message names only the file. Nothing when the list holds neither.
void reportConfigurationFault(const tessolin::kx_errs& errs);

// Splits a modification list at every comma: each piece is one name taken
// unchanged (blanks stay, two adjacent commas give an empty name, a trailing
// comma adds nothing, an empty text gives no name).
std::vector<std::string> splitCommaList(const std::string& list);

// A copy of the first definition of converted titled exactly name (same
// bytes, same length); null when none is.
std::unique_ptr<tessolin::kx_modification> copyDefinitionTitled(
    const tessolin::kx_modvector& converted, const std::string& name);

}  // namespace korvex
