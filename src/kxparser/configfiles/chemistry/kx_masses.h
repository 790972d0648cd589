// The masses that peptide chemistry needs: the monoisotopic and average mass
// of every residue letter A to Z, of hydrogen, carbon, nitrogen and oxygen,
// and of the electron. The table starts from built-in defaults and is
// normally filled from the Unimod configuration, whose one-letter amino acids
// and elements H, C, N and O override them.
//
// The content is also kept as named property lines (one per letter, then
// "HYDROGEN", "CARBON", "NITROGEN", "OXYGEN" and "ELECTRON", each "mono,
// average"), so that it can be written out as the masses configuration file.
//
// Mass type 0 is monoisotopic; any other value is average.
#pragma once

#include <array>
#include <string>
#include <utility>

#include "kxparser/common/kx_customproperty.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

class kx_umod_configfile;

class kx_masses : public kx_errors {
 public:
  static constexpr const char* kDefaultFileName = "../config/masses";
  static constexpr int kResidueCount = 26;

  kx_masses();
  kx_masses(const kx_umod_configfile& unimod, bool useDefaults);
  kx_masses(const kx_masses& other);
  kx_masses& operator=(const kx_masses& other);
  virtual ~kx_masses() = default;

  // Copies everything; null or this copies nothing.
  void copyFrom(const kx_masses* other);

  // Empties the error list and the lines, then sets the defaults. With
  // useDefaults false every residue mass is 0.0; the element masses always
  // get their defaults.
  void defaultValues(bool useDefaults = true);
  // defaultValues(useDefaults), then the residues and elements that the
  // Unimod configuration defines.
  void setFromUnimod(const kx_umod_configfile& unimod, bool useDefaults);

  // The letter is taken upper-case; other characters are ignored.
  void setResidue(char residue, double mono, double average);
  void setHydrogen(double mono, double average);
  void setCarbon(double mono, double average);
  void setNitrogen(double mono, double average);
  void setOxygen(double mono, double average);
  void setElectron(double mass);

  // 0 for "A" to 25 for "Z", either case; -1 for any other character.
  static int residueIndex(char residue);

  // 0.0 for a character outside the letters (either case).
  double getResidueMass(int massType, char residue) const;
  double getHydrogenMass(int massType) const { return pick(m_hydrogen, massType); }
  double getCarbonMass(int massType) const { return pick(m_carbon, massType); }
  double getNitrogenMass(int massType) const { return pick(m_nitrogen, massType); }
  double getOxygenMass(int massType) const { return pick(m_oxygen, massType); }
  double getElectronMass() const { return m_electron; }
  // The terminal groups of a peptide: H at the N-terminus, OH at the C-terminus.
  double getNtermGroupMass(int massType) const { return getHydrogenMass(massType); }
  double getCtermGroupMass(int massType) const {
    return getHydrogenMass(massType) + getOxygenMass(massType);
  }

  const std::string& getFileName() const { return m_fileName; }
  void setFileName(const std::string& fileName) { m_fileName = fileName; }
  const kx_customproperty& properties() const { return m_properties; }
  const kx_connection_settings& getConnectionSettings() const { return m_settings; }
  void setConnectionSettings(const kx_connection_settings& settings) { m_settings = settings; }

 private:
  using MassPair = std::pair<double, double>;
  struct BuildDefaults {};

  // The defaults, set line by line: what every default-made object copies.
  explicit kx_masses(BuildDefaults);
  static const kx_masses& defaults();

  static double pick(const MassPair& pair, int massType) {
    return massType == 0 ? pair.first : pair.second;
  }
  void _setDefaults(bool useDefaults);
  void setLine(const char* key, double mono, double average);

  std::array<double, kResidueCount> m_residueMono{};
  std::array<double, kResidueCount> m_residueAverage{};
  MassPair m_hydrogen{};
  MassPair m_carbon{};
  MassPair m_nitrogen{};
  MassPair m_oxygen{};
  double m_electron = 0.0;
  std::string m_fileName;
  kx_customproperty m_properties;
  kx_connection_settings m_settings;
};

}  // namespace tessolin
