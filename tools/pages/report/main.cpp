// korvex-report: see pages/report_program.h.
#include <filesystem>
#include <iostream>

#include "pages/cgi_request.h"
#include "pages/report_program.h"
#include "platform/descriptor_io.h"
#include "platform/file_creation_mask.h"
#include "platform/unfinished_files.h"

namespace {
constexpr int kStandardOutput = 1;
}

int main() {
  // The cache index of a lab's results, and its folders, are no one's
  // outside the installation's group, whatever umask the web server hands
  // down.
  korvex::platform::withholdNewFilesFromOthers();
  // A web server ends a report whose client has gone with SIGTERM: the
  // cache index or table it was writing goes with it.
  korvex::platform::removeUnfinishedFilesOnTermination();
  // The web server keeps the page's connection on standard output: once its
  // reader has gone, a first request stops reading a large file.
  return korvex::pages::runReport(
      korvex::pages::CgiRequest::fromEnvironment(), std::filesystem::current_path(), std::cout,
      [] { return !korvex::platform::outputReaderHasGone(kStandardOutput); });
}
