#include "nph_korvex/driver/unimod_prefetch.h"

#include <array>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

namespace korvex {
namespace {

constexpr std::array<UnimodSource, 2> kSources = {kInstalledUnimod, kInstalledUnimodXL};

class UnimodPrefetch {
 public:
  void start() {
    const std::lock_guard lock(m_mutex);
    if (m_started) return;
    m_started = true;
    try {
      m_reader = std::thread([this] { readAll(); });
    } catch (const std::system_error&) {
      // The caller reads them as it would without a prefetch.
    }
  }

  std::unique_ptr<tessolin::kx_umod_configfile> take(const std::string& fileName) {
    const std::lock_guard lock(m_mutex);
    finishReading();
    for (std::size_t i = 0; i < kSources.size(); ++i) {
      if (fileName == kSources[i].fileName) return std::move(m_read[i]);
    }
    return nullptr;
  }

  ~UnimodPrefetch() { finishReading(); }

 private:
  void readAll() {
    const tessolin::FailedAllocationsThrownHere thrown;
    try {
      for (std::size_t i = 0; i < kSources.size(); ++i) {
        auto configuration = std::make_unique<tessolin::kx_umod_configfile>();
        configuration->setFileName(kSources[i].fileName);
        configuration->setSchemaFileName(kSources[i].schemaFileName);
        if (configuration->loadThroughSnapshotOnly(kSources[i].snapshot)) {
          m_read[i] = std::move(configuration);
        }
      }
    } catch (const std::bad_alloc&) {
      // The caller reads them itself, and ends the search if it finds no
      // memory either.
      m_read = {};
    }
  }

  void finishReading() {
    if (!m_reader.joinable()) return;
    // An ending on the reader itself (out of memory) leaves it to the exit.
    if (m_reader.get_id() == std::this_thread::get_id()) {
      m_reader.detach();
      return;
    }
    m_reader.join();
  }

  std::mutex m_mutex;
  bool m_started = false;
  // Written by the reader, read after it is joined.
  std::array<std::unique_ptr<tessolin::kx_umod_configfile>, 2> m_read;
  std::thread m_reader;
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
