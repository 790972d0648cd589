// Fuzz target: the search form's fields into the search parameters. An
// input is lines of NAME=VALUE, as the upload reader collects them.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_engine_context.h"
#include "nph_korvex/params/form_data.h"
#include "nph_korvex/params/form_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex;
  fuzz::forgetMessages();
  std::vector<FormEntry> entries;
  std::string_view rest = fuzz::textOf(data, size);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    entries.push_back(FormEntry{std::string(line.substr(0, equals)),
                                std::string(line.substr(equals + 1)), false});
  }
  CFormData form;
  form.putEntries(entries);
  CSearchParameters parameters;
  parseSearchForm(form, parameters, "");
  return 0;
}
