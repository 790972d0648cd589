// A small database compiled for a test: FASTA text written into a directory
// of the test's own, compiled with the database compiler, and a control
// record (not in any control file) that names the files, as searches would
// find it.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "support/temp_dir.h"
#include "tessolin/jobs/kx_controlfile.h"
#include "tessolin/seqdb/accession_rule.h"
#include "tessolin/seqdb/control_file_writer.h"
#include "tessolin/seqdb/database_compiler.h"

namespace korvex::test {

struct CompiledDatabaseSpec {
  std::string fasta{};
  int type = 0;
  std::string accessionPattern = ">\\([^ ]*\\)";
  int maxSequenceLength = 80000;
  bool withTaxonomy = false;
  std::unordered_map<std::string, std::int32_t> taxonomyIds{};
  bool mapped = false;
};

class CompiledDatabase {
 public:
  // Compiles spec; the test fails (and the record stays empty) when the
  // compiler does.
  explicit CompiledDatabase(const CompiledDatabaseSpec& spec);

  tessolin::CONTROL_FILE_DB& record() { return *m_record; }
  // What the compiler would register for these files.
  const tessolin::DatabaseRegistration& registration() const { return m_registration; }
  const tessolin::DatabaseCompileResult& result() const { return m_result; }
  std::filesystem::path directory() const { return m_dir.path(); }
  std::filesystem::path file(const std::string& extension) const;

 private:
  TempDir m_dir;
  std::unique_ptr<tessolin::CONTROL_FILE_DB> m_record;
  tessolin::DatabaseCompileResult m_result;
  tessolin::DatabaseRegistration m_registration;
};

// Bytes of a file changed in place: the test's way to damage or mark one.
void patchFile(const std::filesystem::path& path, std::size_t offset, const void* bytes,
               std::size_t size);

// A compiled rule for pattern.
std::unique_ptr<tessolin::TAX_RULE> makeRule(const std::string& pattern);

}  // namespace korvex::test
