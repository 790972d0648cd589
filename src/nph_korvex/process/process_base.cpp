#include "nph_korvex/process/process_base.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdlib>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "nph_korvex/driver/engine_options.h"
#include "nph_korvex/driver/exe_driver.h"
#include "nph_korvex/driver/progress_reporter.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/string_helpers.h"
#include "tessolin/jobs/results_file_scrambler.h"
#include "tessolin/process/process_utils.h"

namespace korvex {
namespace {

constexpr const char* kPassNames[] = {"standard search", "crosslink search",
                                      "error-tolerant search", "error-tolerant crosslink search"};

const char* passName(int pass) {
  if (pass < 0 || pass >= static_cast<int>(std::size(kPassNames))) return "";
  return kPassNames[pass];
}

}  // namespace

ProcessServices driverServices(CExeDriver& driver) {
  ProcessServices services;
  services.sleepMs = [&driver](int milliseconds) { driver.sleepMs(milliseconds); };
  services.exit = [](int exitCode) {
    std::fflush(nullptr);
    ::_exit(exitCode);
  };
  services.applyPriority = [&driver](int level) { return driver.setPriority(level); };
  services.now = [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  };
  return services;
}

std::optional<std::uint64_t> parseContentLength(std::string_view value) {
  constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  std::uint64_t length = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (length > (kLimit - digit) / 10) return std::nullopt;
    length = length * 10 + digit;
  }
  if (length == 0) return std::nullopt;
  return length;
}

CProcessBase::CProcessBase(JobControl& jobControl, const tessolin::kx_korvexoptions& options,
                           ProcessServices services)
    : m_jobControl(jobControl), m_options(options), m_services(std::move(services)) {}

CProcessBase::~CProcessBase() = default;

std::optional<std::string> CProcessBase::getEnvironmentVariable(const char* name) const {
  const char* value = tessolin::kx_getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::FILE* CProcessBase::uploadInput() { return stdin; }

std::unique_ptr<tessolin::CBaseUploadStream> CProcessBase::getUploadStream(
    tessolin::CBaseUploadStreamEvents* events, bool noCopy) {
  std::uint64_t expected = 0;
  if (const auto contentLength = getEnvironmentVariable("CONTENT_LENGTH")) {
    if (const auto length = parseContentLength(*contentLength)) {
      expected = *length;
    } else {
      reportError(270, __LINE__, __FILE__);
    }
  }

  const EngineOptions& options = getOptions();
  const bool keepCopy = !noCopy && options.saveLastQueryAsc == 1;
  const bool keepEveryCopy = !noCopy && options.saveEveryLastQueryAsc == 1;
  auto stream = std::make_unique<tessolin::CFileUploadStream>(events, keepCopy, keepEveryCopy);

  std::FILE* input = uploadInput();
  if (input == stdin) tessolin::setStdinBinary();
  stream->expectedTotal = expected;
  // Before the first read, so that the whole upload is read in large blocks.
  std::setvbuf(input, nullptr, _IOFBF, kUploadBufferSize);
  stream->attachFile(input, false);
  return stream;
}

void CProcessBase::setResultsUrl(CProgressReporterBase& reporter, std::string sessionId) {
  std::string resultsName = m_resultsFilePath;
  if (getOptions().encryptURL != 0) {
    std::vector<char> scrambled(m_resultsFilePath.size() + 1, '\0');
    tessolin::encryptResultsFileName(m_resultsFilePath.c_str(), scrambled.data(),
                                     tessolin::kScrambleName);
    resultsName = scrambled.data();
  }
  const std::string script = m_spectraCount < m_options.getProteinFamilySwitch()
                                 ? m_options.getResultsPerlScript()
                                 : m_options.getResultsPerlScript_2();
  std::string address = script + "?file=" + resultsName;
  // The id comes from the command line and the progress page writes this
  // address into a script: only letters, digits and "_" pass unencoded.
  if (!sessionId.empty()) address += "&sessionID=" + tessolin::urlEncode(sessionId);
  reporter.reportSearchComplete(m_sequencesSearched, m_residuesSearched, address);
}

void CProcessBase::startPassReport(CProgressReporterBase& reporter) {
  if (m_passCount > 1) reporter.reportStage(passName(m_pass));
}

void CProcessBase::endPassReport(CProgressReporterBase& reporter) {
  if (m_passCount > 1) reporter.reportStageComplete(passName(m_pass));
}

bool CProcessBase::killJob(int tries) {
  int sleeps = 0;
  while (true) {
    sleepMs(kKillSleepMs);
    ++sleeps;
    if (m_threadStatuses == nullptr || !m_threadStatuses->hasSearchContexts()) return true;
    bool running = false;
    for (int thread = 0; thread < m_threadStatuses->threadCount() && !running; ++thread) {
      const int status = m_threadStatuses->firstContextStatus(thread);
      running = status == 0 || status == -1;
    }
    if (!running) return true;
    if (sleeps >= tries) return false;
  }
}

int CProcessBase::setPriority(int priority) {
  const int entryPriority = m_jobControl.jobPriority();
  if (entryPriority == priority) return entryPriority;
  const bool applied = m_services.applyPriority ? m_services.applyPriority(entryPriority)
                                                : tessolin::setProcessPriority(entryPriority, 0);
  if (!applied) {
    // A raise needs privilege the engine rarely has; the search goes on at
    // the priority it had.
    std::fprintf(stderr, "nph-korvex: job %d: priority %d refused by the system\n",
                 m_jobControl.jobNumber(), entryPriority);
  }
  return entryPriority;
}

void CProcessBase::sleepMs(int milliseconds) {
  if (m_services.sleepMs) {
    m_services.sleepMs(milliseconds);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

void CProcessBase::exitProcess(int exitCode) {
  if (m_services.exit) m_services.exit(exitCode);
  std::fflush(nullptr);
  ::_exit(exitCode);
}

std::int64_t CProcessBase::now() const {
  if (m_services.now) return m_services.now();
  return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace korvex
