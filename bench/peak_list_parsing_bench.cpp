// Reads a generic peak list the way an MS/MS search's upload is read, from
// the stored file to sorted chunk files, with 1 and with 8 parsing threads,
// and prints the wall time and the spectra (query lines) per second of the
// best of a few rounds.
//
//   peak_list_parsing_bench [file.mgf or file.mgf.gz] [rounds]
//
// Without a file it reads bsa/BSA_all.mgf.gz under KORVEX_SHARED_DATA, or
// ../shared/data beside the source tree.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_input_context.h"
#include "nph_korvex/params/engine_options.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_messages.h"
#include "nph_korvex/params/search_parameters.h"
#include "nph_korvex/input/peak_list_dispatch.h"
#include "nph_korvex/input/query_array.h"
#include "nph_korvex/input/query_context.h"
#include "nph_korvex/input/upload_form.h"

namespace {

using namespace korvex;

std::string readPeakList(const std::filesystem::path& path) {
  std::string text;
  gzFile file = gzopen(path.c_str(), "rb");  // reads plain files as they are
  if (file == nullptr) return text;
  std::vector<char> buffer(1 << 20);
  int got = 0;
  while ((got = gzread(file, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0) {
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  gzclose(file);
  return text;
}

// The tests' context without its record of checked masses, which the
// parsing threads would share.
class BenchInputContext : public test::FakeInputContext {
 public:
  bool checkPeptideMass(double mass, double minimum, double maximum, bool) override {
    return mass >= minimum && mass <= maximum;
  }
};

// Counts messages instead of printing them; none is expected.
class CountingSink : public SearchMessageSink {
 public:
  void report(int, int, const char*, std::span<const tessolin::ReportArgument>) override {
    ++count;
  }
  std::atomic<int> count{0};
};

struct Round {
  double seconds = 0.0;
  int queries = 0;
  int messages = 0;
};

Round runOnce(const std::string& content, int threads, const std::filesystem::path& dir) {
  BenchInputContext input;
  CSearchParameters search;
  SearchData data(nullptr);
  EngineOptions options;
  QueryContext context{&input, &search, &data, &options, nullptr, nullptr, nullptr};
  QueryArrayHolder holder(&context);
  context.holder = &holder;
  input.search = &search;
  search.charges = {2, 3};
  options.inputFileParsingThreads = threads;
  CountingSink sink;
  SearchMessageSink* previous = setSearchMessageSink(&sink);

  CUploadForm form(&input);
  form.baseName = (dir / "F000001").string();
  Round round;
  if (!form.openTempFile("w+b", false)) return round;
  std::fwrite(content.data(), 1, content.size(), form.tempFile);
  PeakListDispatch dispatch(form, context);
  UploadParsingHost host;
  std::vector<std::uint64_t> offsets;
  const auto start = std::chrono::steady_clock::now();
  dispatch.ParseUploadFile(host, offsets, 0);
  round.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  round.queries = form.queryCount;
  round.messages = sink.count.load();
  setSearchMessageSink(previous);
  for (const std::string& chunk : form.inputFiles) std::filesystem::remove(chunk);
  return round;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path path;
  if (argc > 1) {
    path = argv[1];
  } else {
    const char* shared = std::getenv("KORVEX_SHARED_DATA");
    path = std::filesystem::path(shared != nullptr ? shared : "../shared/data") / "bsa" /
           "BSA_all.mgf.gz";
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string content = readPeakList(path);
  if (content.empty()) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 1;
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvex-parse-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::printf("%s: %zu bytes\n", path.c_str(), content.size());
  int status = 0;
  for (const int threads : {1, 8}) {
    Round best;
    for (int i = 0; i < rounds; ++i) {
      const Round round = runOnce(content, threads, dir);
      if (i == 0 || round.seconds < best.seconds) best = round;
    }
    std::printf("%d parsing thread%s: %d spectra in %.3f s wall: %.0f spectra/s (%d messages)\n",
                threads, threads == 1 ? "" : "s", best.queries, best.seconds,
                best.queries / best.seconds, best.messages);
    if (best.messages != 0 || best.queries == 0) status = 1;
  }
  std::filesystem::remove_all(dir);
  return status;
}
