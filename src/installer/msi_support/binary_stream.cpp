/*
 * Copies one stored stream from the installer database into a private file. The row is found
 * first, then the file is opened, and the data passes through one buffer until a short read marks
 * the end. Failures are thrown as MSIError, with file errors taken from errno.
 */
#include "installer/msi_support/binary_stream.h"

#include <cerrno>
#include <vector>

#include "installer/msi_support/msi_session.h"
#include "pal/pal_code_cvt_utf8.h"
#include "platform/descriptor_io.h"
#include "platform/file_access.h"

namespace msiu {

namespace platform = korvex::platform;
namespace session = korvex::installer_session;
namespace win32 = korvex::platform::win32;

namespace {

constexpr std::uint32_t kChunk = 131072;
constexpr unsigned kOwnerOnly = 0700;
constexpr std::u16string_view kQuery = u"SELECT `Data` FROM `Binary` WHERE `Name` = ?";

// errno may be left unset by a failing call, so callers zero it beforehand; 0 then becomes E_FAIL
// rather than some older error.
HRESULT LastSystemError(int error) {
  return error == 0 ? win32::E_FAIL : HResultFromWin32(win32::win32FromErrno(error));
}

// Sole owner of the descriptor, hence not copyable; the destructor closes it when an exception
// cuts the extraction short.
class ExtractedFile {
 public:
  ExtractedFile(const std::string& path, bool replaceExisting)
      : m_fd(platform::openPrivateFileForWriting(path.c_str(), replaceExisting, kOwnerOnly)) {}
  ~ExtractedFile() { Close(); }
  ExtractedFile(const ExtractedFile&) = delete;
  ExtractedFile& operator=(const ExtractedFile&) = delete;
  bool IsOpen() const { return m_fd >= 0; }
  bool Write(const char* data, std::size_t size) {
    while (size > 0) {
      const std::int64_t written = platform::writeSome(m_fd, data, size);
      // A write may take only part of the data, so the loop carries on with the rest; zero counts
      // as failure, as it would otherwise repeat forever.
      if (written <= 0) return false;
      data += written;
      size -= static_cast<std::size_t>(written);
    }
    return true;
  }
  bool Close() {
    if (m_fd < 0) return true;
    const int fd = m_fd;
    // Forgotten before closing, so the destructor does not close the same number a second time.
    m_fd = -1;
    return platform::closeDescriptor(fd) == 0;
  }

 private:
  int m_fd;
};

}  // namespace

void ExtractBinaryToFile(std::u16string_view name, std::u16string_view path, bool replaceExisting) {
  MsiHandle parameters(session::createRecord(1));
  if (parameters.Get() == 0) ThrowMSIError(win32::E_OUTOFMEMORY, u"Unable to create record");
  // The name is bound to the query's "?" and not pasted into it, so quotes in it can't change the
  // query.
  if (const unsigned code = session::recordSetString(parameters.Get(), 1, name); code != 0)
    ThrowMSIError(HResultFromWin32(code), u"Failed to set record field %u to \"%s\"", 1u, name);

  MSIHANDLE opened = 0;
  unsigned code = session::databaseOpenView(WcaGetDatabaseHandle(), kQuery, opened);
  MsiHandle view(opened);
  if (code == 0) code = session::viewExecute(view.Get(), parameters.Get());
  if (code != 0) ThrowMSIError(HResultFromWin32(code), u"Failed to execute view query: %s", kQuery);
  DBRecord row;
  // Checked before the file is opened, so a missing row neither creates a file nor empties an
  // existing one.
  if (!FetchViewRecord(view.Get(), row))
    ThrowMSIError(win32::E_INVALIDARG, u"Failed to locate row in \"Binary\" table with key: %s", name);

  const std::string file = WIDE_CHAR_PAL::toUtf8(path);
  errno = 0;
  ExtractedFile output(file, replaceExisting);
  if (!output.IsOpen()) ThrowMSIError(LastSystemError(errno), u"Failed to create file: %s", path);
  std::vector<char> buffer(kChunk, 0);
  for (;;) {
    // Goes in as the buffer's size and comes back as the bytes delivered. A stream of 300000 bytes
    // takes reads of 131072, 131072 and 37856; one of exactly 131072 needs a second read that
    // gives 0.
    std::uint32_t read = kChunk;
    if (const unsigned result = session::recordReadStream(row.GetHandle(), 1, buffer.data(), read); result != 0) {
      ThrowMSIError(HResultFromWin32(result), u"Failed to read from record stream while extracting file: %s",
                    path);
    }
    errno = 0;
    if (!output.Write(buffer.data(), read))
      ThrowMSIError(LastSystemError(errno), u"Failed to write %u bytes to file: %s", read, path);
    if (read < kChunk) break;
  }
  errno = 0;
  // Closed by hand because the destructor discards the result, and a late write error may show
  // only here.
  if (!output.Close()) ThrowMSIError(LastSystemError(errno), u"Failed to flush file: %s", path);
}

}  // namespace msiu
