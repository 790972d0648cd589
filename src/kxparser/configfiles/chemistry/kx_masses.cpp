/*
 * Keeps the residue, element and electron masses both as numbers and as text lines; each setter
 * writes the two together, so masses should be changed only through the setters. A default-made
 * object copies one finished table, which is built once through defaultValues. Filling from Unimod
 * sets the defaults first and then overrides what the configuration defines, so entries absent
 * there keep their starting value. Lookups read only the numbers, never the lines.
 */
#include "kxparser/configfiles/chemistry/kx_masses.h"

#include <cctype>
#include <charconv>

#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_element.h"

namespace tessolin {
namespace {

// Monoisotopic mass first, average second, the same order as the arguments of the setters.
struct DefaultMass {
  double mono;
  double average;
};

// Residues A to Z. B, J, O, U, X and Z are the ambiguous and rare letters;
// the average mass of U is below its monoisotopic mass, as it has always been.
constexpr std::array<DefaultMass, kx_masses::kResidueCount> kDefaultResidues = {{
    {71.037114, 71.0779},    // A
    {114.53494, 114.595},    // B
    {103.009185, 103.1429},  // C
    {115.026943, 115.0874},  // D
    {129.042593, 129.114},   // E
    {147.068414, 147.1739},  // F
    {57.021464, 57.0513},    // G
    {137.058912, 137.1393},  // H
    {113.084064, 113.1576},  // I
    {113.084064, 113.1576},  // J
    {128.094963, 128.1723},  // K
    {113.084064, 113.1576},  // L
    {131.040485, 131.1961},  // M
    {114.042927, 114.1026},  // N
    {237.147727, 237.2982},  // O
    {97.052764, 97.1152},    // P
    {128.058578, 128.1292},  // Q
    {156.101111, 156.1857},  // R
    {87.032028, 87.0773},    // S
    {101.047679, 101.1039},  // T
    {150.95363, 150.0379},   // U
    {99.068414, 99.1311},    // V
    {186.079313, 186.2099},  // W
    {111.0, 111.0},          // X
    {163.063329, 163.1733},  // Y
    {128.55059, 128.6216},   // Z
}};

constexpr DefaultMass kDefaultHydrogen = {1.007825, 1.00794};
constexpr DefaultMass kDefaultCarbon = {12.0, 12.011};
constexpr DefaultMass kDefaultNitrogen = {14.00307, 14.0067};
constexpr DefaultMass kDefaultOxygen = {15.99491, 15.9994};
constexpr double kDefaultElectron = 0.000549;

// Nine decimals, then trailing zeros dropped while one decimal stays:
// "12.0", "1.007825". Independent of the process locale.
std::string formatMass(double value) {
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 9);
  std::string text(buffer, result.ptr);
  const std::size_t point = text.find('.');
  if (point != std::string::npos) {
    // Stopping at point + 2 keeps one digit after the point: "12.000000000" has its point at index
    // 2, so the cut ends at length 4 and leaves "12.0".
    std::size_t end = text.size();
    while (end > point + 2 && text[end - 1] == '0') --end;
    text.resize(end);
  }
  return text;
}

}  // namespace

// Setting the defaults formats some thirty lines; every modification
// object makes one of these, dozens per search, so they copy a finished one.
kx_masses::kx_masses() : kx_masses(defaults()) {}

// The tag keeps this constructor apart from the default one. The default constructor copies
// defaults(), so building that object with it would re-enter the initialisation of the static.
kx_masses::kx_masses(BuildDefaults) { defaultValues(true); }

const kx_masses& kx_masses::defaults() {
  // Built on the first call and only once, even when several threads arrive together; it is const,
  // so copying from it needs no lock.
  static const kx_masses made{BuildDefaults{}};
  return made;
}

int kx_masses::residueIndex(char residue) {
  // The cast is needed because toupper is undefined for negative values other than EOF, which a
  // plain char above 127 can have. "k" and "K" both give 10.
  const int upper = std::toupper(static_cast<unsigned char>(residue));
  return (upper >= 'A' && upper <= 'Z') ? upper - 'A' : -1;
}

kx_masses::kx_masses(const kx_umod_configfile& unimod, bool useDefaults) {
  setFromUnimod(unimod, useDefaults);
}

// The base starts empty here; copyFrom then brings over the error list together with the other
// members.
kx_masses::kx_masses(const kx_masses& other) : kx_errors() { copyFrom(&other); }

kx_masses& kx_masses::operator=(const kx_masses& other) {
  copyFrom(&other);
  return *this;
}

void kx_masses::copyFrom(const kx_masses* other) {
  if (other == nullptr || other == this) return;
  // A new member must be added to this list. Otherwise copies, and with them every default-made
  // object, would lose its value without any sign.
  m_errs = other->m_errs;
  m_properties = other->m_properties;
  m_residueMono = other->m_residueMono;
  m_residueAverage = other->m_residueAverage;
  m_hydrogen = other->m_hydrogen;
  m_carbon = other->m_carbon;
  m_nitrogen = other->m_nitrogen;
  m_oxygen = other->m_oxygen;
  m_electron = other->m_electron;
  m_fileName = other->m_fileName;
  m_settings = other->m_settings;
}

void kx_masses::defaultValues(bool useDefaults) {
  m_errs.clear();
  // Clearing first makes the setters below write the lines afresh, letters A to Z before the
  // elements and the electron. The connection settings and a file name that is not empty survive
  // the reset.
  m_properties.clearProperties();
  m_properties.setDefaultDelimiter(": ");
  if (m_fileName.empty()) m_fileName = kDefaultFileName;
  _setDefaults(useDefaults);
}

void kx_masses::_setDefaults(bool useDefaults) {
  for (int i = 0; i < kResidueCount; ++i) {
    const DefaultMass mass =
        useDefaults ? kDefaultResidues[static_cast<std::size_t>(i)] : DefaultMass{0.0, 0.0};
    setResidue(static_cast<char>('A' + i), mass.mono, mass.average);
  }
  setHydrogen(kDefaultHydrogen.mono, kDefaultHydrogen.average);
  setCarbon(kDefaultCarbon.mono, kDefaultCarbon.average);
  setNitrogen(kDefaultNitrogen.mono, kDefaultNitrogen.average);
  setOxygen(kDefaultOxygen.mono, kDefaultOxygen.average);
  setElectron(kDefaultElectron);
}

// The defaults must come first: they clear the lines and would overwrite any Unimod value set
// before them.
void kx_masses::setFromUnimod(const kx_umod_configfile& unimod, bool useDefaults) {
  defaultValues(useDefaults);
  for (int i = 0; i < unimod.getNumberOfAminoAcids(); ++i) {
    const kx_umod_aminoacid* acid = unimod.getAminoAcid(i);
    // Only one-character titles can name a residue, so a title such as "N-term" is skipped. A
    // single character that is not a letter passes here but is ignored by setResidue.
    if (acid == nullptr || acid->getTitle().size() != 1) continue;
    setResidue(acid->getTitle()[0], acid->getMonoMass(), acid->getAvgeMass());
  }
  // Pairs each Unimod element title with the setter for it, so one loop serves all four. An
  // element that is not found keeps its default mass.
  struct ElementSetter {
    const char* title;
    void (kx_masses::*set)(double, double);
  };
  static constexpr ElementSetter kElements[] = {
      {"H", &kx_masses::setHydrogen},
      {"C", &kx_masses::setCarbon},
      {"N", &kx_masses::setNitrogen},
      {"O", &kx_masses::setOxygen},
  };
  for (const ElementSetter& element : kElements) {
    if (const kx_umod_element* found = unimod.getElementByName(element.title)) {
      (this->*element.set)(found->getMonoMass(), found->getAvgeMass());
    }
  }
  // The electron mass is not looked up in Unimod; the default set above stays in force.
  setElectron(m_electron);
}

// For hydrogen's defaults the value reads "1.007825, 1.00794".
void kx_masses::setLine(const char* key, double mono, double average) {
  const std::string value = formatMass(mono) + ", " + formatMass(average);
  m_properties.setValue(key, value.c_str());
}

void kx_masses::setResidue(char residue, double mono, double average) {
  const int index = residueIndex(residue);
  if (index < 0) return;
  m_residueMono[static_cast<std::size_t>(index)] = mono;
  m_residueAverage[static_cast<std::size_t>(index)] = average;
  // The key is built from the index, so a lower-case letter updates the same upper-case line
  // instead of adding a second one. The NUL is needed because setLine takes a C string.
  const char key[2] = {static_cast<char>('A' + index), '\0'};
  setLine(key, mono, average);
}

void kx_masses::setHydrogen(double mono, double average) {
  m_hydrogen = {mono, average};
  setLine("HYDROGEN", mono, average);
}

void kx_masses::setCarbon(double mono, double average) {
  m_carbon = {mono, average};
  setLine("CARBON", mono, average);
}

void kx_masses::setNitrogen(double mono, double average) {
  m_nitrogen = {mono, average};
  setLine("NITROGEN", mono, average);
}

void kx_masses::setOxygen(double mono, double average) {
  m_oxygen = {mono, average};
  setLine("OXYGEN", mono, average);
}

void kx_masses::setElectron(double mass) {
  m_electron = mass;
  // The electron has one mass, written twice so that its line has the same "mono, average" form as
  // the others.
  setLine("ELECTRON", mass, mass);
}

double kx_masses::getResidueMass(int massType, char residue) const {
  const int index = residueIndex(residue);
  // The caller can't tell an unknown character from a letter whose mass is 0.0, as all letters
  // have after defaultValues(false); residueIndex makes that distinction.
  if (index < 0) return 0.0;
  return massType == 0 ? m_residueMono[static_cast<std::size_t>(index)]
                       : m_residueAverage[static_cast<std::size_t>(index)];
}

}  // namespace tessolin
