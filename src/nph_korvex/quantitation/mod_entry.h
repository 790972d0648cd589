// One modification taking part in a search, as an observer of the
// modification registry. An entry made from each source (search form,
// quantitation method, component group, a query's own list) meets every
// later newcomer and applies the conflict rule of the unordered pair of
// their sources: a name clash (326), overlapping specificities (479, and
// 541/553 between an exclusive label and a variable modification), or a
// silent refusal when a form variable and a quantitation variable
// modification carry the same name.
#pragma once

#include <memory>
#include <string>

#include "nph_korvex/quantitation/method_observer.h"

namespace tessolin {
class kx_modification;
}

namespace korvex {

class CGlobalContext;

// Where an entry comes from; the order of the values is the order in which
// the two entries of a pair are taken by the rules (and named in messages).
enum class ModEntrySource {
  kComponentExclusive,
  kComponentVariable,
  kFormFixed,
  kFormVariable,
  kMethodFixed,
  kMethodVariable,
};

class CModEntry : public CMethodObserverAdapter {
 public:
  static constexpr int kRegular = 0;
  static constexpr int kLocalDefinition = 1;
  static constexpr int kUnmodified = 2;

  // Takes ownership of modification, which may be null only for an entry
  // that the registry is about to refuse.
  CModEntry(CGlobalContext* context, std::string name, int kind,
            tessolin::kx_modification* modification);
  ~CModEntry() override;
  CModEntry(const CModEntry&) = delete;
  CModEntry& operator=(const CModEntry&) = delete;

  virtual ModEntrySource source() const = 0;

  CGlobalContext* context() const { return m_context; }
  const std::string& name() const { return m_name; }
  int kind() const { return m_kind; }
  bool isLocalDefinition() const { return m_kind == kLocalDefinition; }
  bool isUnmodified() const { return m_kind == kUnmodified; }
  const tessolin::kx_modification* modification() const { return m_modification.get(); }

  // The name in a message: "Unmodified residue or terminus" for an unnamed
  // unmodified entry.
  std::string displayName() const;

  // Message number (479, 541 or 553) with both names when the two
  // modifications can act on the same site.
  void reportSpecificityConflict(const CModEntry& other, int number) const;
  // Exclusive label (this) against a variable modification.
  void checkExclusivePair(const CModEntry& other, bool multiSiteMods) const;

  // Every newcomer meets the pair rule, whichever announcement brings it;
  // a query's own entries are judged as form variable ones.
  void visitFormVariableModification(CFormVariableModification* entry) override;
  void visitFormFixedModification(CFormFixedModification* entry) override;
  void visitFormGroupVariableModification(CFormVariableModification* entry) override;
  void visitMethodVariableModification(CMethodVariableModification* entry) override;
  void visitMethodFixedModification(CMethodFixedModification* entry) override;
  void visitComponentVariableModification(CComponentVariableModification* entry) override;
  void visitComponentExclusiveModification(CComponentExclusiveModification* entry) override;

 private:
  void meet(const CModEntry& newcomer);

  CGlobalContext* m_context;
  std::string m_name;
  int m_kind;
  std::unique_ptr<tessolin::kx_modification> m_modification;
};

class CFormVariableModification : public CModEntry {
 public:
  using CModEntry::CModEntry;
  ModEntrySource source() const override { return ModEntrySource::kFormVariable; }
};

class CFormFixedModification : public CModEntry {
 public:
  using CModEntry::CModEntry;
  ModEntrySource source() const override { return ModEntrySource::kFormFixed; }
};

class CMethodVariableModification : public CModEntry {
 public:
  using CModEntry::CModEntry;
  ModEntrySource source() const override { return ModEntrySource::kMethodVariable; }
};

class CMethodFixedModification : public CModEntry {
 public:
  using CModEntry::CModEntry;
  ModEntrySource source() const override { return ModEntrySource::kMethodFixed; }
};

class CComponentVariableModification : public CModEntry {
 public:
  using CModEntry::CModEntry;
  ModEntrySource source() const override { return ModEntrySource::kComponentVariable; }
};

class CComponentExclusiveModification : public CModEntry {
 public:
  // constrainSearch: the method's constrain_search when the entry was made.
  CComponentExclusiveModification(CGlobalContext* context, std::string name, int kind,
                                  bool constrainSearch, tessolin::kx_modification* modification);
  ModEntrySource source() const override { return ModEntrySource::kComponentExclusive; }
  bool constrainSearch() const { return m_constrainSearch; }

 private:
  bool m_constrainSearch;
};

// True when the two modifications can act on the same site: both on the N
// side (peptide and protein termini alike), both on the C side, or both on
// residues with a letter in common. A missing definition overlaps nothing.
bool specificitiesOverlap(const tessolin::kx_modification* first,
                          const tessolin::kx_modification* second);

// 326 with the first name when the names are equal, case included; line
// and sourceFile are the reporting rule's.
void reportModificationNameClash(const CModEntry& first, const CModEntry& second, int line,
                                 const char* sourceFile);
// Sets entryRefused when the names are equal; no message.
void refuseSameModification(const CModEntry& first, const CModEntry& second);

}  // namespace korvex
