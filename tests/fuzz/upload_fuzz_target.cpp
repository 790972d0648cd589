// Fuzz target: a whole upload as the web server hands it over. The first
// line of an input is the request's CONTENT_TYPE, the rest its body: the
// upload reader stores the parts, the form parser reads the fields, and the
// peak-list dispatch reads the uploaded peak list (or the typed queries).
// Everything stays in memory but the one temporary file the upload reader
// writes (on a memory file system where there is one), which the dispatch
// reads as the program does.
//
// The dispatch recognises an XML peak list here but hands it to no reader:
// the XML readers have a target of their own (xml_peak_list), and reading
// XML here cost two thirds of every execution, as a corpus drifts toward
// the XML documents' many branches, and left the upload's own parsing a
// few hundred executions a second.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_engine_context.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/form_parser.h"
#include "nph_korvex/params/search_data.h"
#include "tessolin/io/upload_stream.h"

namespace {

void readUpload(korvex::fuzz::PeakListReading& reading, tessolin::CBufferUploadStream& stream,
                korvex::SearchData& shared) {
  using namespace korvex;
  if (!reading.form.StoreUploadFile(reading.form.baseName + ".dat", true, &stream, false,
                                    nullptr)) {
    return;
  }
  CFormData form;
  form.putEntries(shared.entries, shared.entryCount);
  if (!parseSearchForm(form, reading.search, "")) return;
  PeakListDispatch dispatch(reading.form, reading.context);
  dispatch.parsePeakList();
}

}  // namespace

// The address sanitizer keeps freed memory out of reuse to catch a use
// after free; its default 256 MB held some two thousand executions' frees,
// and every new allocation touched fresh pages, a quarter of an execution's
// time. 16 MB still holds a hundred executions', and every use after free
// within one execution is caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  const std::string_view input = fuzz::textOf(data, size);
  const std::size_t lineEnd = input.find('\n');
  if (lineEnd == std::string_view::npos) return 0;
  const std::string_view body = input.substr(lineEnd + 1);

  fuzz::PeakListReading reading;
  reading.input.env["CONTENT_TYPE"] = std::string(input.substr(0, lineEnd));
  // The stream's buffer is large: one for the process.
  static tessolin::CBufferUploadStream stream;
  if (!stream.setBuffer(body.data(), static_cast<int>(body.size()))) return 0;
  // The upload reader collects into the process's search data.
  SearchData& shared = getSearchData();
  fuzz::clearSearchLists(shared);
  readUpload(reading, stream, shared);
  fuzz::clearSearchLists(shared);
  return 0;
}
