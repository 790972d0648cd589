#include "nph_korvex/driver/unimod_prefetch.h"

#include <array>
#include <mutex>
#include <utility>

#include "nph_korvex/driver/work_ahead.h"

namespace korvex {
namespace {

constexpr std::array<UnimodSource, 2> kSources = {kInstalledUnimod, kInstalledUnimodXL};

class UnimodPrefetch {
 public:
  // Without a thread the caller reads them as it would without a prefetch.
  void start() {
    m_reader.start([this] { readAll(); });
  }

  std::unique_ptr<tessolin::kx_umod_configfile> take(const std::string& fileName) {
    const bool whole = m_reader.wait();
    const std::lock_guard lock(m_mutex);
    if (!whole) {
      // Short of memory, the caller reads them itself, and ends the search
      // if it finds no memory either: what was read goes first.
      m_read = {};
      return nullptr;
    }
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      if (fileName == kSources[i].fileName) return std::move(m_read[i]);
    }
    return nullptr;
  }

 private:
  void readAll() {
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      auto configuration = std::make_unique<tessolin::kx_umod_configfile>();
      configuration->setFileName(kSources[i].fileName);
      configuration->setSchemaFileName(kSources[i].schemaFileName);
      if (configuration->loadThroughSnapshotOnly(kSources[i].snapshot)) {
        m_read[i] = std::move(configuration);
      }
    }
  }

  std::mutex m_mutex;
  // Written by the reader, read after it has ended; each taken once.
  std::array<std::unique_ptr<tessolin::kx_umod_configfile>, 2> m_read;
  // Last: the reader ends before what it writes goes.
  WorkAhead m_reader;
};

UnimodPrefetch& prefetch() {
  static UnimodPrefetch instance;
  return instance;
}

}  // namespace

void startUnimodPrefetch() { prefetch().start(); }

std::unique_ptr<tessolin::kx_umod_configfile> takePrefetchedUnimod(const std::string& fileName) {
  return prefetch().take(fileName);
}

}  // namespace korvex
