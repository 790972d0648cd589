// The search input reaches the engine as one stream of text: the body of
// the browser's multipart upload on standard input, a file named on the
// command line, a block already in memory, or a file the search form names
// by URL (http_upload_stream.h). The upload streams give the input parser one
// interface over all of them: a large buffer that the parser scans in place
// from `cursor` to `dataEnd` with the C string functions, refilled from the
// source as the cursor advances, with operations to skip bytes, lines and up
// to a boundary text.
//
// The buffer always holds a NUL at dataEnd; a NUL byte in the input ends the
// scanning operations as the end of the data does. A refill is tried
// whenever fewer than refillThreshold unread bytes remain, so a scan of up to
// that many bytes ahead of the cursor never crosses a refill unless the input
// ends. An observer hears of every block read (so the raw upload can be
// copied to a file as it arrives), of a read that delivered nothing, of a
// source that ended at another size than expectedTotal, and before the bytes
// of a block it told of are overwritten or freed.
//
// A stream is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace tessolin {

class CBaseUploadStreamEvents {
 public:
  virtual ~CBaseUploadStreamEvents() = default;
  // A refill read delivered nothing.
  virtual void onNoData() = 0;
  // A block was read and copyRaw is on; bytesBefore bytes came before it.
  virtual void onRawBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) = 0;
  // A block was read and notifyBlocks is on.
  virtual void onBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) = 0;
  // The source ended at received bytes instead of expected.
  virtual void onSizeMismatch(std::uint64_t expected, std::uint64_t received) = 0;
  // The stream is about to overwrite or free the bytes of blocks it has
  // reported: an observer that still reads them (a copy written behind)
  // must be done with them when this returns.
  virtual void beforeBlocksReused() {}
  // The copies the observer keeps are whole in their files when this
  // returns: for whoever reads, sends or removes them. Any thread.
  virtual void finishCopies() {}
};

class CBaseUploadStream {
 public:
  // The data the buffer holds at most; it has one more byte for the NUL.
  static constexpr int kBufferSize = 10485760;

  virtual ~CBaseUploadStream();
  CBaseUploadStream(const CBaseUploadStream&) = delete;
  CBaseUploadStream& operator=(const CBaseUploadStream&) = delete;

  // Delivers up to n bytes of the source into destination; sets endOfInput
  // when the source is exhausted. Returns the number delivered.
  virtual int read(char* destination, int n) = 0;

  // Advances the cursor by n bytes, refilling as it goes; stops early at the
  // end of the data or at a NUL. n <= 0 only refills when due. True while
  // unread data remain.
  bool skip(int n);
  // Skips to position, a place in uploadBuffer at or after the cursor; null
  // skips to dataEnd.
  bool skipTo(const char* position);
  // Skips past the next line end; CR LF and LF CR count as one.
  bool skipLine();
  // Advances the cursor to the next occurrence of text, refilling as needed;
  // the cursor stays at its start. An empty text does not move it.
  bool skipToString(const char* text);
  // One refill, when due.
  void fill();

  std::unique_ptr<char[]> uploadBuffer;
  // Total bytes the source is expected to deliver; 0 when unknown.
  std::uint64_t expectedTotal = 0;
  int cursor = 0;
  int dataEnd = 0;
  std::uint64_t bytesRead = 0;
  // The source is exhausted: no refill is tried. Set until a source is
  // started.
  bool endOfInput = true;
  bool copyRaw = false;
  bool notifyBlocks = false;
  std::uint32_t refillThreshold = 1;
  CBaseUploadStreamEvents* events = nullptr;  // not owned
  // The buffer's bytes before this are backed by pages already; the buffer
  // keeps them until it goes.
  std::size_t backedBytes = 0;

 protected:
  CBaseUploadStream(CBaseUploadStreamEvents* observer, bool copyRawBlocks, bool notify,
                    std::uint32_t threshold);

  // Empties the buffer and forgets what was read; endOfInput is left alone.
  void resetBuffer();
  int unread() const { return dataEnd - cursor; }
  // Whether read, asked for n bytes now, backs its destination's pages
  // itself (a read in parts, each part on its own thread).
  virtual bool readBacksItsPages(std::size_t /*n*/) const { return false; }
};

// Reads a C runtime FILE: a file, or standard input (attachFile(stdin,
// false)).
class CFileUploadStream : public CBaseUploadStream {
 public:
  static constexpr std::uint32_t kRefillThreshold = 300000;

  CFileUploadStream(CBaseUploadStreamEvents* observer, bool copyRawBlocks, bool notify);
  ~CFileUploadStream() override;

  int read(char* destination, int n) override;

  // Opens path with mode (message 12 when it does not open, and false), then
  // as attachFile with the new file.
  bool openFile(const char* path, const char* mode, bool own);
  // Closes the previous file when owned, takes file (closing it at the end
  // when own), empties the buffer, fills it and skips a UTF-8 byte order
  // mark at the start. expectedTotal is kept.
  void attachFile(std::FILE* file, bool own);

  std::FILE* inputFile = nullptr;
  bool ownsFile = false;
  // The most threads a large read of a regular file is made with at once
  // (readFileInParts); 1 reads it in one piece.
  std::size_t mostReadParts = 1;

 protected:
  bool readBacksItsPages(std::size_t n) const override { return partsFor(n) > 1; }

 private:
  void closeOwnedFile();
  // The parts a read of `wanted` bytes is made in: more than 1 only for a
  // large read of a regular file whose stream holds nothing read ahead.
  std::size_t partsFor(std::size_t wanted) const;
  // A read made in parts at once (readFileInParts), the stream left where
  // the read ends. False, with nothing read, where partsFor gives 1.
  bool readInParts(char* destination, std::size_t wanted, std::size_t& got);
};

// Serves a block of memory given by setBuffer; no observer.
class CBufferUploadStream : public CBaseUploadStream {
 public:
  CBufferUploadStream();

  // The block is all there is: nothing more is ever read.
  int read(char* destination, int n) override;

  // Copies length bytes of data into the buffer (a NUL in data ends the
  // copy; the rest of the length is NUL) and makes them the whole input:
  // dataEnd and expectedTotal are length, endOfInput is set. No byte order
  // mark is skipped. A block that does not fit the buffer, a negative length
  // or a null block is refused: false, and the stream stays empty.
  bool setBuffer(const char* data, int length);
};

}  // namespace tessolin
