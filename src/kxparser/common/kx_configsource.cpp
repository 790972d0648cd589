#include "kxparser/common/kx_configsource.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_remotefetcher.h"
#include "kxparser/common/kx_textcase.h"
#include "platform/descriptor_io.h"
#include "platform/regular_file.h"

namespace tessolin {
namespace {

constexpr int kOpenFailed = 0x100;
constexpr int kHttpFailed = 0x901;
constexpr int kLineTooLong = 0x10A;
// How much of a cut line its warning quotes.
constexpr std::size_t kQuotedLineLength = 80;

// Reads a descriptor it owns, in blocks; no seeking.
class DescriptorBuffer : public std::streambuf {
 public:
  explicit DescriptorBuffer(int fd) : m_fd(fd) {}
  ~DescriptorBuffer() override { korvex::platform::closeDescriptor(m_fd); }
  DescriptorBuffer(const DescriptorBuffer&) = delete;
  DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    std::int64_t got = 0;
    do {
      got = korvex::platform::readSome(m_fd, m_block, sizeof m_block);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return traits_type::eof();
    setg(m_block, m_block, m_block + got);
    return traits_type::to_int_type(*gptr());
  }

 private:
  int m_fd;
  char m_block[65536];
};

}  // namespace

kx_configsource::kx_configsource(kx_errs* errors, kx_remotefetcher* fetcher)
    : m_errors(errors), m_fetcher(fetcher) {}

kx_configsource::~kx_configsource() { close(); }

void kx_configsource::close() {
  m_current = nullptr;
  m_remoteStream.reset();
  m_fetchedText.clear();
  m_fileStream.reset();
  m_fileBuffer.reset();
  m_lineNumber = 0;
}

int kx_configsource::classifyPath(const char* path) {
  if (path == nullptr) return kNoPath;
  const std::string_view text(path);
  if (text.size() <= 3) return kNoPath;
  const bool remote = textcase::startsWithIgnoreCase(text, "http:") ||
                      textcase::startsWithIgnoreCase(text, "https:");
  const bool xml = textcase::endsWithIgnoreCase(text, "xml");
  if (remote) return xml ? kRemoteXml : kRemoteText;
  return xml ? kLocalXml : kLocalText;
}

bool kx_configsource::isRemotePath(const char* path) {
  const int kind = classifyPath(path);
  return kind == kRemoteText || kind == kRemoteXml;
}

bool kx_configsource::open(const char* path, int fileKind, bool modFileFlag) {
  close();
  m_path = path ? path : "";
  if (isRemotePath(path)) return openRemote(path, fileKind, modFileFlag);

  const int fd = korvex::platform::openRegularFileForReading(m_path.c_str());
  if (fd < 0) {
    if (m_errors && (errno == EISDIR || errno == ENODEV)) {
      // The system's text for ENODEV ("No such device") would mislead: say
      // what lies at the path, in the form of the system's other reasons.
      const std::string reason = "r. " + korvex::platform::openFailureReason(errno);
      m_errors->addMessage(kOpenFailed, m_path.c_str(), reason.c_str());
    } else if (m_errors) {
      m_errors->addSystemErrorMessage(kOpenFailed, m_path.c_str(), "r");
    }
    return false;
  }
  m_fileBuffer = std::make_unique<DescriptorBuffer>(fd);
  m_fileStream = std::make_unique<std::istream>(m_fileBuffer.get());
  m_current = m_fileStream.get();
  return true;
}

bool kx_configsource::openRemote(const char* path, int fileKind, bool modFileFlag) {
  if (fileKind < kx_remotefetcher::kKorvexDat || fileKind > kx_remotefetcher::kTaxonomy) {
    return false;
  }
  kx_remotefetcher* fetcher = m_fetcher ? m_fetcher : kx_remotefetcher::processFetcher();
  if (fetcher == nullptr) {
    if (m_errors) {
      const std::string reason = std::string("no remote configuration fetcher for ") + path;
      m_errors->addMessage(kHttpFailed, reason.c_str());
    }
    return false;
  }
  std::string text;
  if (!fetcher->fetch(path, fileKind, fileKind == kx_remotefetcher::kModFile && modFileFlag,
                      m_errors, text)) {
    return false;
  }
  m_fetchedText = text.substr(0, text.find('\0'));
  m_remoteStream = std::make_unique<std::istringstream>(m_fetchedText);
  m_current = m_remoteStream.get();
  return true;
}

bool kx_configsource::getLine(char* buffer, int size, int* length, char** start) {
  *start = buffer;
  if (m_current == nullptr || size < 2) return false;
  buffer[0] = '\0';
  m_current->getline(buffer, size);
  std::streamsize taken = m_current->gcount();
  if (taken == 0) return false;
  ++m_lineNumber;

  std::size_t stored = std::strlen(buffer);
  if (m_current->fail() && !m_current->eof()) {
    // The line did not fit: keep what did, skip to the next line and say so,
    // so that one long line does not end the reading of the whole file.
    m_current->clear();
    m_current->ignore(kMaxSkippedBytes, '\n');
    // Stopped by the cap rather than by a line end or the end of the data:
    // what follows is no line of a text file, so nothing more is read.
    if (m_current->gcount() == kMaxSkippedBytes && !m_current->eof()) m_current = nullptr;
    if (m_errors) {
      const std::string quoted(buffer, std::min(stored, kQuotedLineLength));
      m_errors->addMessage(kLineTooLong, m_lineNumber, m_path.c_str(), size - 1, quoted.c_str());
    }
  }
  if (stored > 0 && buffer[stored - 1] == '\r') buffer[stored - 1] = '\0';
  *length = static_cast<int>(stored);
  while (**start == ' ' || **start == '\t') ++*start;
  return true;
}

namespace kx_parserutils {

std::FILE* openFile(const char* path, const char* mode, kx_errs* errors) {
  // A file only read is opened as every input is, so that a FIFO or a
  // device at its path is refused at once.
  std::FILE* file = korvex::platform::openFileStream(path, mode);
  if (file == nullptr && errors) {
    errors->addSystemErrorMessage(kOpenFailed, path, mode);
  }
  return file;
}

}  // namespace kx_parserutils

}  // namespace tessolin
