#include "kxparser/configfiles/chemistry/unimod_updater.h"

#include <fstream>
#include <initializer_list>

#include "kxparser/common/kx_filesystem.h"
#include "kxparser/configfiles/chemistry/kx_masses.h"
#include "kxparser/configfiles/chemistry/kx_umod_aminoacid.h"
#include "kxparser/configfiles/chemistry/kx_umod_configfile.h"
#include "kxparser/configfiles/chemistry/kx_umod_elemref.h"
#include "platform/regular_file.h"

namespace tessolin {

namespace {

struct ElementCount {
  const char* symbol;
  int number;
};

struct MissingAminoAcid {
  char title;
  const char* fullName;
  const char* threeLetter;
  std::initializer_list<ElementCount> elements;
};

// The residues that the current Unimod file has and older copies may lack.
// Their masses are the built-in residue masses of the same letters.
const MissingAminoAcid kMissingAminoAcids[] = {
    {'J', "Leu or Ile", "Xle", {{"H", 11}, {"C", 6}, {"N", 1}, {"O", 1}}},
    {'O', "Pyrrolysine", "Pyr", {{"H", 19}, {"C", 12}, {"N", 3}, {"O", 2}}},
    {'U', "Selenocysteine", "Sec", {{"H", 5}, {"C", 3}, {"N", 1}, {"O", 1}, {"Se", 1}}},
};

constexpr int kMonoisotopic = 0;
constexpr int kAverage = 1;

// Without a maker from the engine the directory is created quietly.
bool createQuietly(const char* path) {
  std::string failedPart;
  return kx_filesystem::createDirectoryTree(path, failedPart) == 0;
}

}  // namespace

CUnimodUpdater::CUnimodUpdater(bool crosslinkVariant, const DirectoryMaker& makeDirectory)
    : kx_errs(), m_crosslinkVariant(crosslinkVariant) {
  initialise(makeDirectory);
}

CUnimodUpdater::~CUnimodUpdater() = default;

std::string CUnimodUpdater::masterInfoPath() const {
  return std::string(kUnimodDirectory) +
         (m_crosslinkVariant ? kCrosslinkMasterInfoFile : kMasterInfoFile);
}

void CUnimodUpdater::initialise(const DirectoryMaker& makeDirectory) {
  m_masterInfo1.clear();
  m_masterInfo2.clear();
  for (std::string& text : m_texts) text.clear();
  for (auto& config : m_configs) config.reset();

  if (!kx_filesystem::exists(kUnimodDirectory)) {
    // A directory that cannot be created is reported by the maker; the
    // updater works without it.
    if (makeDirectory) {
      makeDirectory(kUnimodDirectory);
    } else {
      createQuietly(kUnimodDirectory);
    }
  }
  readMasterInfo();
}

void CUnimodUpdater::readMasterInfo() {
  m_masterInfo1.clear();
  m_masterInfo2.clear();
  korvex::platform::RegularFileInput in(masterInfoPath());
  if (!in.is_open()) return;

  // A line longer than kMasterLineLength keeps its first characters and
  // fails the stream, which ends reading.
  auto readLine = [&in](std::string& text) {
    char buffer[kMasterLineLength + 1] = {};
    in.getline(buffer, sizeof buffer);
    text = buffer;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return !in.fail();
  };
  if (readLine(m_masterInfo1)) readLine(m_masterInfo2);
}

void CUnimodUpdater::addMissingAminoAcids(kx_umod_configfile& config) const {
  const kx_masses defaults;
  for (const MissingAminoAcid& missing : kMissingAminoAcids) {
    const char title[2] = {missing.title, '\0'};
    if (config.getAminoAcidByName(title) != nullptr) continue;

    kx_umod_aminoacid aminoAcid;
    aminoAcid.setTitle(title);
    aminoAcid.setFullName(missing.fullName);
    aminoAcid.setThreeLetter(missing.threeLetter);
    for (const ElementCount& count : missing.elements) {
      kx_umod_elemref element;
      element.setSymbol(count.symbol);
      element.setNumber(count.number);
      aminoAcid.appendElement(element);
    }
    aminoAcid.setMonoMass(defaults.getResidueMass(kMonoisotopic, missing.title));
    aminoAcid.setAvgeMass(defaults.getResidueMass(kAverage, missing.title));
    config.appendAminoAcid(aminoAcid);
  }
}

}  // namespace tessolin
