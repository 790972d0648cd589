// The enzymes file: every enzyme a search may name in its cleavage field,
// read from a local path or an http:/https: URL into kx_enzyme objects in
// file order. The file is a run of enzymes, each a "Title:" line, its rule
// and flag lines and a closing "*" line; "#" lines and blank lines may stand
// between enzymes. Problems become numbered parser messages in the object's
// own error list: reading never throws, and the caller checks isOk and
// reports lastText. Enzymes read before a failure stay; the enzyme being
// read when reading stops is dropped.
//
// Read once before the search threads start; read-only afterwards.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/chemistry/kx_enzyme.h"

namespace tessolin {

class kx_configsource;
class kx_remotefetcher;

class kx_enzymefile : public kx_errs {
 public:
  static constexpr const char* kDefaultFileName = "../config/enzymes";

  kx_enzymefile();
  kx_enzymefile(const kx_enzymefile&) = delete;
  kx_enzymefile& operator=(const kx_enzymefile&) = delete;

  // Empty error list, no enzymes, the default file name.
  void defaultValues();
  void setFileName(const std::string& fileName) { m_fileName = fileName; }
  const std::string& getFileName() const { return m_fileName; }
  // Serves a URL file name (not owned); null means the process's fetcher,
  // which carries the connection settings.
  void setRemoteFetcher(kx_remotefetcher* fetcher) { m_remoteFetcher = fetcher; }

  // Adds the enzymes of the file to those held; false when the file could
  // not be opened. Whether the enzymes are good is isOk's answer.
  bool read();

  // First enzyme whose title equals name ignoring case; always null for
  // "NONE", which isNoneEnzymeDefined reports instead.
  const kx_enzyme* getEnzymeByName(const std::string& name) const;
  bool isNoneEnzymeDefined() const { return m_noneDefined; }
  int getNumberOfEnzymes() const { return static_cast<int>(m_enzymes.size()); }
  // index in 0 .. getNumberOfEnzymes() - 1.
  const kx_enzyme* getEnzyme(int index) const { return m_enzymes[index].get(); }
  // Appends a copy.
  void appendEnzyme(const kx_enzyme& enzyme);

 private:
  void _parse(kx_configsource& source);

  std::string m_fileName;
  std::vector<std::unique_ptr<kx_enzyme>> m_enzymes;
  bool m_noneDefined = false;
  kx_remotefetcher* m_remoteFetcher = nullptr;
};

}  // namespace tessolin
