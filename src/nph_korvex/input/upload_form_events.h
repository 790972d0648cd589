// CUploadFormEvents: the engine's observer of the request stream. It keeps
// the two raw copies of the request body that the options ask for (the last
// query file, and the ".inp" copy beside the results file that a relaunched
// search reads back on its standard input), and turns an empty or cut-off
// request into its numbered message (270, 54).
//
// The engine driver creates it; the process context owns it. Called only
// from the stream the main thread reads.
#pragma once

#include <cstdint>
#include <string>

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
  // Appends the block to the ".inp" copy (the first block empties it).
  void onBlock(const char* data, std::uint64_t length, std::uint64_t bytesBefore) override;
  // Message 54 with the bytes read and the expected total in KiB.
  void onSizeMismatch(std::uint64_t expected, std::uint64_t received) override;

  // The name of the ".inp" copy of the search's request body.
  std::string intermediateCopyName() const;

  InputContext* context;
  bool setPermissions;
  bool resultsFileGiven;
  std::string interFileBasePath;
  std::string lastQueryFile;
};

}  // namespace korvex
