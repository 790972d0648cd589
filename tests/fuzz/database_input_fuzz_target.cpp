// Fuzz target: the database compiler's readers of what an administrator
// installs. Every input is compiled as a FASTA file and installed as a
// spectral library (NIST MSP and the other library formats), with small
// bounds on entries, title lines and library lines so that inputs reach
// them. Either reader may refuse an input; neither may crash, hang or hold
// more than its bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "makedb/library_install.h"
#include "support/fuzz_scratch_directory.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/database_compiler.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratch() {
  static const korvex::test::FuzzScratchDirectory directory("korvex-database-input");
  return directory.path();
}

// A fresh, empty directory for one reader's output.
fs::path emptied(const std::string& name) {
  const fs::path path = scratch() / name;
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::create_directories(path);
  return path;
}

void compileAsFasta(const fs::path& input) {
  static const std::unique_ptr<tessolin::TAX_RULE> rule = [] {
    auto compiled = std::make_unique<tessolin::TAX_RULE>();
    std::snprintf(compiled->pattern, sizeof compiled->pattern, "%s", ">\\([^ ]*\\)");
    tessolin::parseAccessionRules(compiled.get());
    return compiled;
  }();
  tessolin::DatabaseCompileSettings settings;
  settings.fastaPath = input.string();
  settings.outputDirectory = emptied("fasta").string();
  settings.releaseName = "input.fasta";
  settings.accessionRule = rule.get();
  settings.maxSequenceLength = 2000;
  settings.maxTitleLength = 4096;
  settings.withTaxonomy = true;
  settings.taxonomyIds = {{"P1", 9606}};
  tessolin::DatabaseCompileResult result;
  tessolin::compileDatabase(settings, result);
}

void installAsLibrary(const fs::path& input) {
  korvex::makedb::LibraryInstallSettings settings;
  settings.sourcePath = input.string();
  settings.outputDirectory = emptied("library").string();
  settings.releaseName = "input.msp";
  settings.accessionRule = "\\(.*\\)";
  settings.blocks = 2;
  settings.maxLineLength = 4096;
  korvex::makedb::LibraryInstallResult result;
  korvex::makedb::installSpectralLibrary(settings, result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path input = scratch() / "input";
  {
    std::ofstream out(input, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  compileAsFasta(input);
  installAsLibrary(input);
  return 0;
}
