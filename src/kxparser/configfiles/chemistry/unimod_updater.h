// Looks after the local Unimod master files under "../config/unimod/" and
// completes a Unimod configuration with the amino acids that older copies of
// the Unimod file lack: J (leucine or isoleucine), O (pyrrolysine) and U
// (selenocysteine). The results writer runs it on the copy of the Unimod
// configuration that it saves into a results file.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "kxparser/common/kx_errs.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

class kx_umod_configfile;

class CUnimodUpdater : public kx_errs {
 public:
  static constexpr const char* kUnimodDirectory = "../config/unimod/";
  static constexpr const char* kMasterInfoFile = "master.info";
  static constexpr const char* kCrosslinkMasterInfoFile = "master_xl.info";
  // A line of the master information file keeps at most this many characters.
  static constexpr int kMasterLineLength = 99;

  // Creates a missing directory with its parents; false when that failed.
  // The engine passes its own, which also reports the failure.
  using DirectoryMaker = std::function<bool(const char* path)>;

  // Creates kUnimodDirectory when it is missing (through makeDirectory, or
  // quietly when none is given; a failure is otherwise ignored) and reads the
  // first two lines of the master information file.
  explicit CUnimodUpdater(bool crosslinkVariant, const DirectoryMaker& makeDirectory = {});
  ~CUnimodUpdater() override;
  CUnimodUpdater(const CUnimodUpdater&) = delete;
  CUnimodUpdater& operator=(const CUnimodUpdater&) = delete;

  // Appends J, then O, then U to config when it has no amino acid of that
  // title (compared without regard to case).
  void addMissingAminoAcids(kx_umod_configfile& config) const;

  bool isCrosslinkVariant() const { return m_crosslinkVariant; }
  // kUnimodDirectory followed by the master information file's name.
  std::string masterInfoPath() const;
  const std::string& getMasterInfoLine1() const { return m_masterInfo1; }
  const std::string& getMasterInfoLine2() const { return m_masterInfo2; }
  const kx_connection_settings& getConnectionSettings() const { return m_settings; }

 private:
  void initialise(const DirectoryMaker& makeDirectory);
  void readMasterInfo();

  bool m_crosslinkVariant;
  kx_connection_settings m_settings;
  std::string m_masterInfo1;
  std::string m_masterInfo2;
  std::array<std::string, 3> m_texts;
  std::array<std::unique_ptr<kx_umod_configfile>, 3> m_configs;
};

}  // namespace tessolin
