// The fragmentation rules file: the instruments a search may name, read from
// a local path or an http:/https: URL into kx_fragmentationrules objects in
// file order. An instrument is a "title:" line, its rule-number lines, the
// optional "minInternalMass" and "maxInternalMass" lines and a closing "*".
// Every instrument is checked (and repaired where it can be) before it is
// kept, and every problem, repaired or not, is an error-severity message in
// the object's own error list: a file that needed any repair is bad. Reading
// never throws; the caller checks isOk and reports lastText.
//
// Read once before the search threads start; read-only afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_fragmentationrules.h"

namespace tessolin {

class kx_configsource;
class kx_remotefetcher;

class kx_fragrulesfile : public kx_errs {
 public:
  static constexpr const char* kDefaultFileName = "../config/fragmentation_rules";

  kx_fragrulesfile();
  kx_fragrulesfile(const kx_fragrulesfile&) = delete;
  kx_fragrulesfile& operator=(const kx_fragrulesfile&) = delete;

  void setFileName(const std::string& fileName) { m_fileName = fileName; }
  const std::string& getFileName() const { return m_fileName; }
  // Serves a URL file name (not owned); null means the process's fetcher,
  // which carries the connection settings.
  void setRemoteFetcher(kx_remotefetcher* fetcher) { m_remoteFetcher = fetcher; }

  // Adds the instruments of the file to those held; false when the file could
  // not be opened. Whether the instruments are good is isOk's answer.
  bool read();

  // First instrument whose title equals title ignoring case; null when none.
  const kx_fragmentationrules* getInstrumentByName(const std::string& title) const;
  int getNumberOfInstruments() const { return static_cast<int>(m_instruments.size()); }
  // index in 0 .. getNumberOfInstruments() - 1.
  const kx_fragmentationrules* getInstrument(int index) const { return m_instruments[index].get(); }
  // Appends a copy.
  void appendInstrument(const kx_fragmentationrules& instrument);

 private:
  void _parse(kx_configsource& source);

  std::string m_fileName;
  std::vector<std::unique_ptr<kx_fragmentationrules>> m_instruments;
  kx_remotefetcher* m_remoteFetcher = nullptr;
};

}  // namespace tessolin
