// The search parameters a results file carries, read once into typed fields
// from its parameters, header, masses and spectral_library sections, then
// immutable. Owned by the results file reader, which makes one at the end of
// every construction that located the file; nothing refers back into the
// file afterwards.
//
// Absent keys give fixed values: "" for texts, -1 for most integers, 0 for
// numbers (see each accessor).
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

namespace tessolin {

class kx_korvexresfile;

// The digits behind a scrambled results-file name stem (the engine's
// EncryptURL scrambling undone, with the same table). Empty when the stem is
// empty, longer than 10 characters, or holds a character that is no
// substitute at its position.
std::string decodeResultsFileName(const std::string& stem);

class kx_resfileparams {
 public:
  static constexpr int kMaxModSlots = 32;
  static constexpr int kUserFields = 13;

  explicit kx_resfileparams(kx_korvexresfile& file);

  // Search databases: 1 + the run of non-empty DB2, DB3, ...
  int getNumberOfDatabases() const { return m_numDatabases; }
  // The n search databases, then the n reference-database slots (header
  // library_reference_DB<n+1> ... DB<2n>, the first slot falling back on
  // the unnumbered library_reference_DB); empty texts included.
  const std::vector<std::string>& getDatabaseNames() const { return m_databaseNames; }
  const std::string& getCOM() const { return m_com; }
  int getSEG() const { return m_seg; }
  double getTOL() const { return m_tol; }
  const std::string& getTOLU() const { return m_tolu; }
  double getITOL() const { return m_itol; }
  const std::string& getITOLU() const { return m_itolu; }
  int getPFA() const { return m_pfa; }
  const std::string& getMODS() const { return m_mods; }
  // "Monoisotopic", "Average" or "".
  const std::string& getMassType() const { return m_massType; }
  const std::string& getCLE() const { return m_cle; }
  const std::string& getFILE() const { return m_file; }
  const std::string& getDATAURL() const { return m_dataUrl; }
  const std::string& getQUE() const { return m_que; }
  const std::string& getSEARCH() const { return m_search; }
  const std::string& getUSERNAME() const { return m_userName; }
  int getUserId() const { return m_userId; }
  const std::string& getUSEREMAIL() const { return m_userEmail; }
  // The search's default charge (CHARGE).
  const std::string& getChargeText() const { return m_charge; }
  const std::string& getINTERMEDIATE() const { return m_intermediate; }
  int getREPORT() const { return m_report; }
  bool getOVERVIEW() const { return m_overview; }
  const std::string& getFORMAT() const { return m_format; }
  const std::string& getFORMVER() const { return m_formVer; }
  const std::string& getIT_MODS() const { return m_itMods; }
  // USER00 to USER12.
  const std::array<std::string, kUserFields>& getUserFields() const { return m_userFields; }
  // "name=value\n" for every parameters key that begins with "_", in order.
  const std::string& getPrivateParameters() const { return m_private; }
  double getPRECURSOR() const { return m_precursor; }
  const std::string& getTAXONOMY() const { return m_taxonomy; }
  const std::string& getREPTYPE() const { return m_repType; }
  const std::string& getACCESSION() const { return m_accession; }
  int getSUBCLUSTER() const { return m_subCluster; }
  bool getICAT() const { return m_icat; }
  const std::string& getINSTRUMENT() const { return m_instrument; }
  bool getERRORTOLERANT() const { return m_errorTolerant; }
  const std::string& getRULES() const { return m_rules; }
  double getMinInternalIonMass() const { return m_internalMin; }
  double getMaxInternalIonMass() const { return m_internalMax; }
  // A to Z, 0 for absent letters.
  const std::map<char, double>& getResidueMasses() const { return m_residues; }
  double getResidueMass(char letter) const;
  double getCTermMass() const { return m_cTerm; }
  double getNTermMass() const { return m_nTerm; }
  double getHydrogenMass() const { return m_hydrogen; }
  double getOxygenMass() const { return m_oxygen; }
  double getCarbonMass() const { return m_carbon; }
  double getNitrogenMass() const { return m_nitrogen; }
  double getElectronMass() const { return m_electron; }
  // Maps keyed by modification slot 1 to 32.
  const std::map<int, std::string>& getVarModNames() const { return m_varModNames; }
  const std::map<int, double>& getVarModDeltas() const { return m_varModDeltas; }
  const std::map<int, std::vector<double>>& getNeutralLosses() const { return m_neutralLosses; }
  const std::map<int, std::vector<double>>& getPepNeutralLosses() const {
    return m_pepNeutralLosses;
  }
  const std::map<int, std::vector<double>>& getReqPepNeutralLosses() const {
    return m_reqPepNeutralLosses;
  }
  const std::map<int, std::string>& getFixedModNames() const { return m_fixedModNames; }
  const std::map<int, double>& getFixedModDeltas() const { return m_fixedModDeltas; }
  const std::map<int, double>& getFixedModNeutralLosses() const { return m_fixedModNeutralLosses; }
  const std::map<int, std::string>& getFixedModResidues() const { return m_fixedModResidues; }
  // Mod1, Mod2, ... of the spectral_library section.
  const std::vector<std::string>& getLibraryModNames() const { return m_libraryModNames; }
  const std::vector<double>& getLibraryModDeltas() const { return m_libraryModDeltas; }
  int getNumLibraryMods() const { return m_numLibraryMods; }
  // _errortolerantsearchparent, its file name decoded when "www.pl" exists
  // in the current directory.
  const std::string& getErrorTolerantParent() const { return m_errorTolerantParent; }
  const std::string& getQUANTITATION() const { return m_quantitation; }
  const std::string& getCROSSLINKING() const { return m_crosslinking; }
  int getPEP_ISOTOPE_ERROR() const { return m_pepIsotopeError; }
  // -1 absent or empty; 1 for "on", "ON", "On" or "1"; else 0.
  int getDECOY() const { return m_decoy; }
  double getTargetFDRPercent() const { return m_targetFdrPercent; }
  // -1 absent, empty or on; else 0.
  int getLIBRARY_SEARCH() const { return m_librarySearch; }
  int getMULTI_SITE_MODS() const { return m_multiSiteMods; }

 private:
  void readDatabases(kx_korvexresfile& file);
  // The residue and element masses and the modification slots.
  void readMasses(kx_korvexresfile& file);
  // Slot n's keys whose bits are set in present (the others are absent).
  void readModifications(kx_korvexresfile& file, int n, unsigned present);
  void readLibraryMods(kx_korvexresfile& file);
  void readErrorTolerantParent(kx_korvexresfile& file);

  int m_numDatabases = 1;
  std::vector<std::string> m_databaseNames;
  std::string m_com;
  int m_seg = -1;
  double m_tol = 0;
  std::string m_tolu;
  double m_itol = 0;
  std::string m_itolu;
  int m_pfa = -1;
  std::string m_mods;
  std::string m_massType;
  std::string m_cle, m_file, m_dataUrl, m_que, m_search, m_userName;
  int m_userId = 0;
  std::string m_userEmail, m_charge, m_intermediate;
  int m_report = -1;
  bool m_overview = false;
  std::string m_format, m_formVer, m_itMods;
  std::array<std::string, kUserFields> m_userFields;
  std::string m_private;
  double m_precursor = 0;
  std::string m_taxonomy, m_repType, m_accession;
  int m_subCluster = -1;
  bool m_icat = false;
  std::string m_instrument;
  bool m_errorTolerant = false;
  std::string m_rules;
  double m_internalMin = 0;
  double m_internalMax = 700.0;
  std::map<char, double> m_residues;
  double m_cTerm = 0, m_nTerm = 0, m_hydrogen = 0, m_oxygen = 0, m_carbon = 0, m_nitrogen = 0,
         m_electron = 0;
  std::map<int, std::string> m_varModNames;
  std::map<int, double> m_varModDeltas;
  std::map<int, std::vector<double>> m_neutralLosses;
  std::map<int, std::vector<double>> m_pepNeutralLosses;
  std::map<int, std::vector<double>> m_reqPepNeutralLosses;
  std::map<int, std::string> m_fixedModNames;
  std::map<int, double> m_fixedModDeltas;
  std::map<int, double> m_fixedModNeutralLosses;
  std::map<int, std::string> m_fixedModResidues;
  std::vector<std::string> m_libraryModNames;
  std::vector<double> m_libraryModDeltas;
  int m_numLibraryMods = 0;
  std::string m_errorTolerantParent;
  std::string m_quantitation, m_crosslinking;
  int m_pepIsotopeError = -1;
  int m_decoy = -1;
  double m_targetFdrPercent = 0;
  int m_librarySearch = -1;
  int m_multiSiteMods = 0;
};

}  // namespace tessolin
