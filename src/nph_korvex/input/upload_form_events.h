// CUploadFormEvents: the engine's observer of the request stream. It keeps
// the two raw copies of the request body that the options ask for (the last
// query file, and the ".inp" copy beside the results file that a relaunched
// search reads back on its standard input), and turns an empty or cut-off
// request into its numbered message (270, 54).
//
// The ".inp" copy is written behind, by a thread of its own, from the
// stream's own buffer while the search goes on: the stream waits for it
// before it reuses or frees the buffer, and whoever reads, sends or removes
// the copy first makes it whole (finishCopies, or finishRequestCopy where
// the events object is out of reach: a fatal ending, a kill).
//
// The engine driver creates it; the process context owns it and keeps it
// beyond the stream. The stream's calls come from the main thread;
// finishCopies and finishRequestCopy from any.
#pragma once

#include <cstdint>
#include <string>

#include "nph_korvex/input/write_behind_file.h"
#include "tessolin/io/upload_stream.h"

namespace korvex {

class InputContext;

class CUploadFormEvents : public tessolin::CBaseUploadStreamEvents {
 public:
  // setPermissions: the copies get the configured groups' access rights.
  // resultsFileGiven: the results file name came from the command line, so
  // the ".inp" copy is named without the inter file base path.
  CUploadFormEvents(InputContext* context, bool setPermissions, bool resultsFileGiven,
                    std::string interFileBasePath, std::string lastQueryFile);

  // Message 270: the browser sent nothing.
  void onNoData() override;
  // Appends the block to the last query file (the first block empties it);
  // a failure is message 75, and the search goes on.
  void onRawBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) override;
  // Appends the block to the ".inp" copy (the first block empties it), on
  // the copy's own thread: only a failed open (message 12) is told here, a
  // short write never.
  void onBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) override;
  // Message 54 with the bytes read and the expected total in KiB.
  void onSizeMismatch(std::uint64_t expected, std::uint64_t received) override;
  // Waits until the blocks told of are in the ".inp" copy.
  void beforeBlocksReused() override;
  // Makes the ".inp" copy whole and closes it; a later block opens it again
  // to append.
  void finishCopies() override;

  ~CUploadFormEvents() override;
  CUploadFormEvents(const CUploadFormEvents&) = delete;
  CUploadFormEvents& operator=(const CUploadFormEvents&) = delete;

  // The name of the ".inp" copy of the search's request body.
  std::string intermediateCopyName() const;

  InputContext* context;
  bool setPermissions;
  bool resultsFileGiven;
  std::string interFileBasePath;
  std::string lastQueryFile;

 private:
  WriteBehindFile m_intermediateCopy;
};

// Makes the process's ".inp" copy whole (that of the live CUploadFormEvents,
// if any) before the caller reads, sends or removes it. Any thread.
void finishRequestCopy();

}  // namespace korvex
