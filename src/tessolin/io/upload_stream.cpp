/*
 * Keeps a movable window of the source in one fixed buffer and lets a parser walk it with a
 * cursor. The skipping methods move the cursor through skip, which calls fill after each step;
 * fill slides the unread bytes to the front and asks the virtual read for more. Because that slide
 * changes where the bytes lie, a pointer into the buffer holds only until the next skip or fill.
 * The file stream supplies bytes from a FILE, in one piece or in parts, while the memory stream
 * loads its whole input at once and leaves fill nothing to do.
 */
#include "tessolin/io/upload_stream.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/descriptor_io.h"
#include "platform/page_population.h"
#include "tessolin/io/file_helpers.h"
#include "tessolin/io/file_read_in_parts.h"

namespace tessolin {
namespace {

constexpr unsigned char kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

}  // namespace

CBaseUploadStream::CBaseUploadStream(CBaseUploadStreamEvents* observer, bool copyRawBlocks,
                                     bool notify, std::uint32_t threshold)
    : uploadBuffer(new char[kBufferSize + 1]),
      copyRaw(copyRawBlocks),
      notifyBlocks(notify),
      refillThreshold(threshold),
      events(observer) {
  // new char[] leaves the bytes unset, so this NUL is what stops a string scan of a stream that
  // has no data yet.
  uploadBuffer[0] = '\0';
}

// The body runs before uploadBuffer is destroyed, so the observer can still finish with its blocks
// here. The observer must therefore outlive the stream.
CBaseUploadStream::~CBaseUploadStream() {
  if (events != nullptr) events->beforeBlocksReused();
}

void CBaseUploadStream::resetBuffer() {
  if (events != nullptr) events->beforeBlocksReused();
  cursor = 0;
  dataEnd = 0;
  bytesRead = 0;
  uploadBuffer[0] = '\0';
}

void CBaseUploadStream::fill() {
  if (endOfInput) return;
  const int left = unread();
  // Refilling only below the threshold also keeps the move further down small: fewer than
  // refillThreshold bytes are ever shifted.
  if (static_cast<std::uint32_t>(left) >= refillThreshold) return;
  std::uint64_t room = static_cast<std::uint64_t>(kBufferSize - left);
  if (expectedTotal != 0) {
    // With a total of 12000000, the first read may fill all 10485760 bytes. When 200000 of them
    // are left unread, the free room is 10285760 but only 1514240 bytes are still due, so that is
    // what is asked for.
    room = bytesRead >= expectedTotal ? 0 : std::min(room, expectedTotal - bytesRead);
  }
  if (room == 0) return;

  if (cursor != 0) {
    // Reading into the buffer's free end leaves the blocks before it alone;
    // moving the unread bytes to the front does not.
    if (events != nullptr) events->beforeBlocksReused();
    std::memmove(uploadBuffer.get(), uploadBuffer.get() + cursor, static_cast<std::size_t>(left));
    cursor = 0;
    dataEnd = left;
    uploadBuffer[dataEnd] = '\0';
  }
  char* block = uploadBuffer.get() + dataEnd;
  // Where the length is known the whole read lands in the room; the
  // buffer's pages are then backed in one call rather than faulted in
  // one by one under the copy, once: a source that delivers in pieces
  // (a transfer) refills into pages the first refill backed. A read made
  // in parts backs each part's pages on the part's own thread.
  const std::size_t roomEnd = static_cast<std::size_t>(dataEnd) + static_cast<std::size_t>(room);
  if (expectedTotal != 0 && roomEnd > backedBytes) {
    // Bytes before dataEnd already hold data, so their pages need no backing. If 400 of an
    // expected 1000 bytes arrive first, backedBytes is already 1000 and the next refill skips this
    // step.
    const std::size_t from = std::max(backedBytes, static_cast<std::size_t>(dataEnd));
    if (!readBacksItsPages(static_cast<std::size_t>(room))) {
      korvex::platform::populatePagesForWriting(uploadBuffer.get() + from, roomEnd - from);
    }
    backedBytes = roomEnd;
  }
  int got = read(block, static_cast<int>(room));
  // At this point dataEnd equals left, so a count held to room keeps dataEnd within kBufferSize
  // and leaves the last byte for the NUL.
  if (got > static_cast<int>(room)) got = static_cast<int>(room);
  if (got <= 0) {
    if (events != nullptr) events->onNoData();
    return;
  }
  const auto length = static_cast<std::uint64_t>(got);
  // The observer is told before bytesRead grows, so it receives the block's offset in the input.
  // The NUL after the block is not written yet, so the observer must go by length.
  if (events != nullptr && copyRaw) events->onRawBlock(block, length, bytesRead);
  if (events != nullptr && notifyBlocks) events->onBlock(block, length, bytesRead);
  bytesRead += length;
  if (endOfInput && expectedTotal != 0 && expectedTotal != bytesRead && events != nullptr) {
    events->onSizeMismatch(expectedTotal, bytesRead);
  }
  dataEnd += got;
  uploadBuffer[dataEnd] = '\0';
}

bool CBaseUploadStream::skip(int n) {
  do {
    // With 10 bytes unread and n at 25, the first pass advances 10 and refills, and 15 remain for
    // the next pass. If the refill brings nothing, the cursor stands on the NUL at dataEnd and the
    // loop ends.
    const int advance = std::max(0, std::min(n, unread()));
    cursor += advance;
    fill();
    n -= advance;
  } while (n > 0 && uploadBuffer[cursor] != '\0');
  return cursor < dataEnd;
}

bool CBaseUploadStream::skipTo(const char* position) {
  const char* start = uploadBuffer.get() + cursor;
  const char* end = uploadBuffer.get() + dataEnd;
  if (position == nullptr || position > end) position = end;
  if (position < start) position = start;
  return skip(static_cast<int>(position - start));
}

bool CBaseUploadStream::skipLine() {
  const char* lineEnd = std::strpbrk(uploadBuffer.get() + cursor, "\r\n");
  while (lineEnd == nullptr && cursor < dataEnd) {
    skip(unread());
    lineEnd = std::strpbrk(uploadBuffer.get() + cursor, "\r\n");
  }
  // Moving to the line end also refills when due. In a file stream a CR that was the last byte in
  // the buffer thus has its LF loaded before the pair is tested.
  skipTo(lineEnd);
  const char first = uploadBuffer[cursor];
  if (first != '\r' && first != '\n') return cursor < dataEnd;
  // first is a line end, not the NUL at dataEnd, so cursor + 1 is at most dataEnd and can be read.
  const char second = uploadBuffer[cursor + 1];
  const bool pair = (first == '\r' && second == '\n') || (first == '\n' && second == '\r');
  return skip(pair ? 2 : 1);
}

bool CBaseUploadStream::skipToString(const char* text) {
  if (text == nullptr || text[0] == '\0') return cursor < dataEnd;
  const std::size_t length = std::strlen(text);
  while (cursor < dataEnd) {
    const char* candidate = std::strchr(uploadBuffer.get() + cursor, text[0]);
    if (candidate == nullptr) {
      skip(unread());
      continue;
    }
    skipTo(candidate);
    // The comparison starts from the cursor, not from candidate, because skipTo may have moved the
    // bytes.
    if (std::strncmp(uploadBuffer.get() + cursor, text, length) == 0) return true;
    // One byte only, since a match may overlap the failed try: looking for "--ab" in "---ab" fails
    // at the first dash and succeeds at the second.
    skip(1);
  }
  return false;
}

CFileUploadStream::CFileUploadStream(CBaseUploadStreamEvents* observer, bool copyRawBlocks,
                                     bool notify)
    : CBaseUploadStream(observer, copyRawBlocks, notify, kRefillThreshold) {}

CFileUploadStream::~CFileUploadStream() { closeOwnedFile(); }

int CFileUploadStream::read(char* destination, int n) {
  if (n <= 0) return 0;
  if (inputFile == nullptr) {
    endOfInput = true;
    return 0;
  }
  const auto wanted = static_cast<std::size_t>(n);
  std::size_t got = 0;
  if (!readInParts(destination, wanted, got)) got = std::fread(destination, 1, wanted, inputFile);
  // fread returns less than asked only at the end of the file or on an error, and both end the
  // input. A file that ends exactly at the request is noticed by the next read, which delivers 0.
  if (got < wanted) endOfInput = true;
  return static_cast<int>(got);
}

std::size_t CFileUploadStream::partsFor(std::size_t wanted) const {
  const std::size_t parts = std::min(readPartsFor(wanted), mostReadParts);
  if (parts < 2 || inputFile == nullptr) return 1;
  const int fd = ::fileno(inputFile);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return 1;
  // The two agree only while the stream holds no bytes read ahead, which
  // the parts would pass over.
  const off_t at = ::ftello(inputFile);
  return at >= 0 && at == korvex::platform::currentOffset(fd) ? parts : 1;
}

bool CFileUploadStream::readInParts(char* destination, std::size_t wanted, std::size_t& got) {
  const std::size_t parts = partsFor(wanted);
  if (parts < 2) return false;
  const off_t at = ::ftello(inputFile);
  got = readFileInParts(::fileno(inputFile), static_cast<std::uint64_t>(at), destination, wanted,
                        parts);
  // A stream left behind would serve the same bytes again: nothing more is
  // read from it then.
  if (::fseeko(inputFile, at + static_cast<off_t>(got), SEEK_SET) != 0) endOfInput = true;
  return true;
}

bool CFileUploadStream::openFile(const char* path, const char* mode, bool own) {
  // The new file is opened before the old one is let go, so a failure leaves the current input
  // attached and its buffer untouched.
  std::FILE* file = tessolin::openFile(path, mode, true);
  if (file == nullptr) return false;
  attachFile(file, own);
  return true;
}

void CFileUploadStream::attachFile(std::FILE* file, bool own) {
  // Attaching the same FILE again must not close it first, or the refill below would read from a
  // closed file.
  if (file != inputFile) closeOwnedFile();
  inputFile = file;
  ownsFile = own;
  resetBuffer();
  endOfInput = false;
  fill();
  // The mark is skipped only after the block was read, so bytesRead and the observer's blocks
  // include its 3 bytes.
  if (unread() >= 3 && std::memcmp(uploadBuffer.get() + cursor, kByteOrderMark, 3) == 0) skip(3);
}

void CFileUploadStream::closeOwnedFile() {
  if (ownsFile && inputFile != nullptr) std::fclose(inputFile);
  inputFile = nullptr;
  ownsFile = false;
}

CBufferUploadStream::CBufferUploadStream() : CBaseUploadStream(nullptr, false, false, 1) {}

int CBufferUploadStream::read(char* /*destination*/, int /*n*/) { return 0; }

bool CBufferUploadStream::setBuffer(const char* data, int length) {
  // Emptying the stream before the checks means a refused block does not leave the previous input
  // readable.
  resetBuffer();
  expectedTotal = 0;
  endOfInput = true;
  if (length < 0 || length > kBufferSize || (data == nullptr && length > 0)) return false;
  const std::size_t size = static_cast<std::size_t>(length);
  const std::size_t copied =
      data != nullptr ? static_cast<std::size_t>(std::find(data, data + size, '\0') - data) : 0;
  if (copied > 0) std::memcpy(uploadBuffer.get(), data, copied);
  // For a length of 5 and the data "ab", NUL, "cd", copied is 2 and 4 bytes are cleared, indexes 2
  // to 5. The added 1 is the terminator at dataEnd.
  std::memset(uploadBuffer.get() + copied, 0, size - copied + 1);
  dataEnd = length;
  expectedTotal = static_cast<std::uint64_t>(length);
  return true;
}

}  // namespace tessolin
