// Test helper: an upload form whose temporary file holds a given peak
// list, read by a PeakListDispatch over the query fixture's context.
#pragma once

#include <cstdio>
#include <string>

#include "locked_message_recorder.h"
#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/upload_form.h"
#include "query_fixture.h"
#include "support/temp_dir.h"

namespace korvex::test {

class PeakListDispatchFixture : public QueryFixture {
 protected:
  PeakListDispatchFixture() : form(&input) {
    form.baseName = (dir / "F000001").string();
    search.charges = {2};
    options.maxQueries = 10000;
    input.search = &search;
  }

  // Stores content as the temporary file and reads it.
  bool parse(const std::string& content) {
    if (!form.openTempFile("w+b", false)) return false;
    std::fwrite(content.data(), 1, content.size(), form.tempFile);
    return dispatch.parsePeakList();
  }

  // The temporary file as the readers left it.
  std::string written() const {
    std::string text;
    if (std::FILE* file = std::fopen(form.tempFileName.c_str(), "rb")) {
      char buffer[4096];
      std::size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
      std::fclose(file);
    }
    return text;
  }

  // Parsing threads report at once; this one takes over from the base's.
  LockedMessageRecorder recorder;
  TempDir dir;
  CUploadForm form;
  PeakListDispatch dispatch{form, context};
};

}  // namespace korvex::test
