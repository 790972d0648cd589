// The configuration sections of the results file ("quantitation",
// "crosslinking", "unimod_xl", "unimod", "enzyme", "taxonomy"): copies of
// what the search used, so that the file reads without the server's
// configuration files.
//
// The documents are the configuration objects' own serialisation, printed
// with writeTextLines. The Unimod copy holds exactly the search's
// modifications, whatever name the request gave them, with each variable
// modification's neutral losses in the order the search numbers them.
//
// Main thread only; the process-wide configuration objects are only read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessolin {
class kx_crosslinking_method;
class kx_enzymefile;
class kx_quant_method;
class kx_taxonomychoices;
class kx_umod_configfile;
class kx_umod_modification;
}  // namespace tessolin

namespace korvex {

class COutfile;
class CModification;
class CountedFile;

// Prints text with each run of carriage returns and line feeds as one
// "\n", and one more "\n" at the end, counting each: blank lines vanish.
void writeTextLines(CountedFile& file, std::string_view text);

// Puts the neutral losses of U's specificities in the spec_group of
// modFileName into the order in which the search numbers M's losses (mass
// within 0.001, master losses matched to losses without the flag). True
// when some specificity was stored back.
bool reorderNeutralLosses(bool isMono, const std::string& modFileName, const CModification& M,
                          tessolin::kx_umod_modification& U);

// What the configuration sections copy; none owned.
struct ConfigurationSources {
  // The search's quantitation method, written alone as a quantitation.xml
  // document; null when the search has none.
  const tessolin::kx_quant_method* quantitationMethod = nullptr;
  // Where the quantitation schemas are ("": the document's own hint).
  std::string quantitationSchema;
  const tessolin::kx_crosslinking_method* crosslinkingMethod = nullptr;
  // Where the crosslinking document's schema is ("": the default).
  std::string crosslinkingSchema;
  const tessolin::kx_umod_configfile* unimod = nullptr;
  const tessolin::kx_umod_configfile* unimodXl = nullptr;
  // The search's modifications by mod_file name: the crosslinking search's
  // list, the main mass component's list, its variable rows' modifications
  // and the quantitation method's modification groups.
  std::vector<std::string> crosslinkModNames;
  std::vector<std::string> componentModNames;
  std::vector<const CModification*> variableMods;
  std::vector<std::string> quantModFiles;
  int massType = 0;  // 0 mono
  // The alias table's old name for a current mod_file name, tried for a
  // modification the Unimod file lacks under its current name; empty:
  // names unchanged.
  std::function<std::string(const std::string& name)> oldName;
  const tessolin::kx_enzymefile* enzymes = nullptr;
  std::string enzymeName;
  bool enzymeNone = false;     // cleavage kind "NONE"
  std::string taxonomyChoice;  // "": none chosen
  std::string taxonomyFile = "../config/taxonomy";
};

// The six sections' content (the frame writes the opening lines).
class ConfigurationWriter {
 public:
  explicit ConfigurationWriter(ConfigurationSources sources);
  ~ConfigurationWriter();

  bool quantitationAvailable() const;
  void writeQuantitation(CountedFile& file);
  void writeCrosslinking(CountedFile& file);
  void writeUnimod(CountedFile& file, bool crosslinkVariant);
  // The copy writeUnimod serialises.
  std::unique_ptr<tessolin::kx_umod_configfile> unimodCopy(bool crosslinkVariant) const;
  bool enzymeAvailable() const;
  void writeEnzyme(CountedFile& file);
  bool taxonomyAvailable();
  void writeTaxonomy(CountedFile& file);

 private:
  const tessolin::kx_taxonomychoices& taxonomyFile();

  ConfigurationSources m_sources;
  std::unique_ptr<tessolin::kx_taxonomychoices> m_taxonomy;
};

}  // namespace korvex
