/*
 * Maps a known file kind to a getter of a kx_remote_config that lives for one call, so only the
 * connection settings last between fetches.
 */
#include "kxparser/http/kx_remote_config_fetcher.h"

#include "kxparser/http/kx_remote_config.h"

namespace tessolin {

bool kx_remote_config_fetcher::fetch(const char* baseUrl, int fileKind, bool modFileFlag,
                                     kx_errs* errors, std::string& text) {
  kx_remote_config remote(errors, &m_settings);
  bool fetched = false;
  switch (fileKind) {
    case kKorvexDat:
      fetched = remote.getKorvexDat(baseUrl);
      break;
    case kEnzymes:
      fetched = remote.getEnzymes(baseUrl);
      break;
    case kFragmentationRules:
      fetched = remote.getFragmentationRules(baseUrl);
      break;
    case kMasses:
      fetched = remote.getMasses(baseUrl);
      break;
    case kModFile:
      fetched = remote.getModFile(baseUrl, modFileFlag);
      break;
    case kUnimodXml:
      fetched = remote.getUnimodXml(baseUrl);
      break;
    case kTaxonomy:
      fetched = remote.getTaxonomy(baseUrl);
      break;
    default:
      return false;
  }
  // After a failure the caller's text keeps what it held before.
  if (fetched) text = remote.text();
  return fetched;
}

kx_remote_config_fetcher& kx_remote_config_fetcher::installForProcess(
    const kx_connection_settings& settings) {
  // Made at the first call and never deleted, so the pointer given to setProcessFetcher stays
  // valid even while static objects are destroyed at exit. Later calls reuse the same object, so
  // references returned earlier see the new settings.
  static kx_remote_config_fetcher* const fetcher = new kx_remote_config_fetcher();
  fetcher->m_settings = settings;
  kx_remotefetcher::setProcessFetcher(fetcher);
  return *fetcher;
}

}  // namespace tessolin
