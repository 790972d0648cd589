// Small modification definitions and records for the modification tests,
// and stand-ins for the mass component's per-row lists.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/configfiles/chemistry/kx_masses.h"
#include "kxparser/configfiles/chemistry/kx_modification.h"
#include "nph_korvex/mods/mod_rows.h"
#include "nph_korvex/mods/modification.h"

namespace korvex::test {

// The default mass table every record of these tests hangs on.
inline const tessolin::kx_masses& testMasses() {
  static const tessolin::kx_masses masses;
  return masses;
}

inline tessolin::kx_modification residueDefinition(const std::string& title,
                                                   const std::string& letters, double mono,
                                                   double average) {
  tessolin::kx_modification def;
  def.setTitle(title);
  def.setModificationType(tessolin::kx_modification::kResidues);
  for (const char letter : letters) def.addResidue(letter, 0.0, 0.0);
  def.setDelta(mono, average);
  return def;
}

// kind is a kx_modification kind; letters only for the residue-at-terminus
// kinds; the shift is added to the plain terminal group mass.
inline tessolin::kx_modification terminalDefinition(const std::string& title, int kind,
                                                    const std::string& letters, double mono,
                                                    double average) {
  tessolin::kx_modification def;
  def.setTitle(title);
  def.setModificationType(kind);
  for (const char letter : letters) def.addResidue(letter, 0.0, 0.0);
  if (tessolin::kx_modification::kindIsNterminal(kind)) {
    def.setNTerminusMass(testMasses().getNtermGroupMass(0) + mono,
                         testMasses().getNtermGroupMass(1) + average);
  } else {
    def.setCTerminusMass(testMasses().getCtermGroupMass(0) + mono,
                         testMasses().getCtermGroupMass(1) + average);
  }
  return def;
}

inline constexpr std::int32_t kUnitsPerDa = 65536;

// A residue modification of letters with losses (whole daltons, listed
// masters first as the records keep them) on mass type 0.
inline std::unique_ptr<CModification> lossMod(const std::string& letters, std::int32_t deltaDa,
                                       std::vector<std::int32_t> lossesDa,
                                       std::vector<std::int16_t> masters, int use = 0) {
  auto m = std::make_unique<CModification>(&testMasses());
  m->isMono = true;
  m->use = use;
  m->kind = CModification::kResidueKind;
  m->residues = letters;
  for (char c : letters) m->residueFlags[static_cast<unsigned char>(c)] = 1;
  m->delta = deltaDa * kUnitsPerDa;
  m->deltaLessLoss = m->delta - (lossesDa.empty() ? 0 : lossesDa[0] * kUnitsPerDa);
  for (std::int32_t loss : lossesDa) m->residueLossIntMono.push_back(loss * kUnitsPerDa);
  m->residueLossMaster = std::move(masters);
  m->hasNeutralLosses = !lossesDa.empty();
  return m;
}

// A record built from def for use and made current for mass type 0.
inline std::unique_ptr<CModification> built(const tessolin::kx_modification& def,
                                            int use = CModification::kVariable) {
  auto m = std::make_unique<CModification>(&testMasses());
  buildModificationTables(*m, def, use);
  m->setMassType(0);
  return m;
}

// One row of a mass component: its lists hold pointers into records the
// row owns.
class FakeRows : public CModRowSource {
 public:
  FakeRows() {
    base = std::make_unique<CModification>(&testMasses());
    base->setMassType(0);
    terminalBases.push_back(base.get());
    for (int c = 'A'; c <= 'Z'; ++c) masses[c] = integerMass(100.0 + c - 'A');
  }

  CModification* addPlaceable(std::unique_ptr<CModification> m) {
    placeable.push_back(m.get());
    owned.push_back(std::move(m));
    return placeable.back();
  }
  CModification* addCounted(std::unique_ptr<CModification> m) {
    counted.push_back(m.get());
    owned.push_back(std::move(m));
    return counted.back();
  }

  CModRowLists rowLists(int /*row*/) const override {
    CModRowLists lists;
    lists.placeable = placeable.data();
    lists.placeableCount = static_cast<int>(placeable.size());
    lists.terminalBases = terminalBases.data();
    lists.terminalBaseCount = static_cast<int>(terminalBases.size());
    lists.counted = counted.data();
    lists.countedCount = static_cast<int>(counted.size());
    return lists;
  }
  const std::int32_t* integerResidueMasses() const override { return masses.data(); }

  std::unique_ptr<CModification> base;
  std::vector<CModification*> placeable;
  std::vector<CModification*> terminalBases;
  std::vector<CModification*> counted;
  std::vector<std::unique_ptr<CModification>> owned;
  std::array<std::int32_t, 256> masses{};
};

}  // namespace korvex::test
