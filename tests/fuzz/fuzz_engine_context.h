// What the engine's readers parse into, for the fuzz targets: a query
// context of its own (search parameters, search data, options, the
// program's own query neighbours, an input context with settable values),
// made afresh for every input so that no input depends on the one before,
// and a message sink that forgets every message so that a stopping message
// returns instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "nph_korvex/input/fake_input_context.h"
#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"
#include "nph_korvex/input/xml/xml_peak_list_readers.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "support/fuzz_scratch_directory.h"
#include "support/test_data.h"

namespace korvex::fuzz {

class ForgottenMessages : public SearchMessageSink {
 public:
  ForgottenMessages() { setSearchMessageSink(this); }
  void report(int, int, const char*, std::span<const tessolin::ReportArgument>) override {}
};

// Installs the forgetting sink once per process.
inline void forgetMessages() { static ForgottenMessages sink; }

// The input context's values; its mass check records nothing, since the
// parsing threads call it at once.
class FuzzInputContext : public test::FakeInputContext {
 public:
  bool checkPeptideMass(double mass, double minimum, double maximum, bool) override {
    return minimum <= mass && mass <= maximum;
  }
};

// Empties the lists one search adds to a search data record. Done after
// every input as well as before: what an input leaves allocated looks like
// a leak to libFuzzer, which then runs the input a second time.
inline void clearSearchLists(SearchData& data) {
  data.entries.clear();
  data.entryCount = 0;
  data.instrumentNames.clear();
}

// The search data's buffers are large (lines, sequences, peaks) and only
// scratch to the readers: one for the process, its per-search lists
// cleared for every input.
inline SearchData& freshSearchData() {
  static SearchData data(nullptr);
  clearSearchLists(data);
  return data;
}

// One parsing thread and a small array: both are made anew for every
// input, and a search's sizes cost more than the input's reading. Given to
// the context before its query array, which reserves by them, is made.
inline EngineOptions smallSearchOptions() {
  EngineOptions options;
  options.maxQueries = 10000;
  options.inputFileParsingThreads = 1;
  options.splitNumberOfQueries = 16;
  return options;
}

struct EngineContext {
  EngineContext() : holder(&context) {
    forgetMessages();
    context.holder = &holder;
    search.charges = {2};
    search.fragmentTolerance = 0.5;
    search.fragmentToleranceUnit = kUnitDa;
    search.enzymeKind = kEnzymeSpecific;
    input.search = &search;
  }
  ~EngineContext() { clearSearchLists(data); }
  EngineContext(const EngineContext&) = delete;
  EngineContext& operator=(const EngineContext&) = delete;

  FuzzInputContext input;
  CSearchParameters search;
  SearchData& data = freshSearchData();
  EngineOptions options = smallSearchOptions();
  QueryNeighbours neighbours;
  QueryContext context{&input, &search, &data, &options, &neighbours, nullptr, nullptr};
  QueryArrayHolder holder;
};

// The process's scratch directory, on a memory file system where there is
// one.
inline const std::filesystem::path& scratchDirectory() {
  static test::FuzzScratchDirectory scratch("korvex-peaklist-fuzz");
  return scratch.path();
}

// The engine context with an upload form whose temporary file lies in the
// process's scratch directory, and the peak-list dispatch over both: what
// reads an uploaded peak list.
struct PeakListReading : EngineContext {
  PeakListReading() : form(&input) { form.baseName = baseName(); }

  // Reads content as format in memory, as the dispatch reads a stored
  // upload; the query lines are written to nowhere.
  bool read(std::string_view content, int format, XmlPeakListReader* xml = nullptr) {
    search.peakListFormat = format;
    form.tempFile = discardedQueryLines();
    if (form.tempFile == nullptr) return false;
    PeakListDispatch dispatch(form, context, xml);
    const bool ok = dispatch.readPeakList(content, form.baseName + ".tmp.unsort");
    form.tempFile = nullptr;
    return ok;
  }

  // The temporary files' base, made once: a path joined per input cost
  // more than a short upload's reading.
  static const std::string& baseName() {
    static const std::string base = (scratchDirectory() / "F000001").string();
    return base;
  }

  // One stream for the process: a stream made per input costs more than
  // a small input's reading.
  static std::FILE* discardedQueryLines() {
    static std::FILE* sink = std::fopen("/dev/null", "wb");
    return sink;
  }

  CUploadForm form;
};

// The XML readers, one for the process so that the XML library starts and
// each schema loads once, with the cgi folder beside the installed schemas
// ("../html/xmlns/schema") as they look for them.
inline XmlPeakListReaders& xmlReaders() {
  static XmlPeakListReaders readers([] {
    const std::filesystem::path& scratch = scratchDirectory();
    std::filesystem::create_directories(scratch / "cgi");
    std::filesystem::create_directory_symlink(test::sourceTreePath("html"), scratch / "html");
    return (scratch / "cgi").string();
  }());
  return readers;
}

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace korvex::fuzz
