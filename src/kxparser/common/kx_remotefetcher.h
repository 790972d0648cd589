// Where a configuration source gets a file that lives on a search server.
// The HTTP client and the connection settings (session, proxy, user agent)
// belong to the implementation, which the remote-access code provides; the
// source only names the server's base address and the kind of file. A
// process installs its fetcher once at start-up, before any thread reads
// configuration; a source may also be given one of its own.
#pragma once

#include <string>

namespace tessolin {

class kx_errs;

class kx_remotefetcher {
 public:
  // Kinds of configuration file a server is asked for.
  enum FileKind {
    kKorvexDat = 1,
    kEnzymes = 2,
    kFragmentationRules = 3,
    kMasses = 4,
    kModFile = 5,
    kUnimodXml = 6,
    kTaxonomy = 7,
  };

  virtual ~kx_remotefetcher() = default;

  // Fetches the file of fileKind from the server at baseUrl into text (the
  // whole file). Failures are reported into errors; the result says whether
  // text holds the file. modFileFlag is passed on for kModFile only.
  virtual bool fetch(const char* baseUrl, int fileKind, bool modFileFlag, kx_errs* errors,
                     std::string& text) = 0;

  // The process's fetcher; null until the remote-access code installs one.
  static kx_remotefetcher* processFetcher();
  static void setProcessFetcher(kx_remotefetcher* fetcher);
};

}  // namespace tessolin
