// The remote-configuration fetcher that configuration sources use for files
// named by a configuration server's URL: it serves each kind of file through
// kx_remote_config with its own connection settings. A program installs one
// for the process at start-up (installForProcess) before any thread reads
// configuration, or hands one to a single reader.
#pragma once

#include <string>

#include "kxparser/common/kx_remotefetcher.h"
#include "kxparser/http/kx_connection_settings.h"

namespace tessolin {

class kx_remote_config_fetcher : public kx_remotefetcher {
 public:
  kx_remote_config_fetcher() = default;
  explicit kx_remote_config_fetcher(const kx_connection_settings& settings)
      : m_settings(settings) {}

  // An unknown file kind records nothing and fails.
  bool fetch(const char* baseUrl, int fileKind, bool modFileFlag, kx_errs* errors,
             std::string& text) override;

  const kx_connection_settings& settings() const { return m_settings; }

  // Installs a process-wide fetcher with these settings (replacing the
  // settings of one installed earlier) and returns it.
  static kx_remote_config_fetcher& installForProcess(const kx_connection_settings& settings);

 private:
  kx_connection_settings m_settings;
};

}  // namespace tessolin
