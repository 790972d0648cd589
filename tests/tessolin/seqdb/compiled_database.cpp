/*
 * Builds the databases that other tests read: it writes the FASTA text, compiles it, and derives
 * from the same settings and result both the registration and a control record held in memory.
 * Helpers alongside prepare accession rules and change bytes of finished files.
 */
#include "tessolin/seqdb/compiled_database.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/test_data.h"
#include "tessolin/seqdb/database_files.h"

namespace korvex::test {

std::unique_ptr<tessolin::TAX_RULE> makeRule(const std::string& pattern) {
  auto rule = std::make_unique<tessolin::TAX_RULE>();
  // A pattern longer than the field is cut to fit, NUL included.
  std::snprintf(rule->pattern, sizeof rule->pattern, "%s", pattern.c_str());
  tessolin::parseAccessionRules(rule.get());
  return rule;
}

CompiledDatabase::CompiledDatabase(const CompiledDatabaseSpec& spec)
    : m_record(std::make_unique<tessolin::CONTROL_FILE_DB>()) {
  const std::filesystem::path input = m_dir / "input.fasta";
  writeFile(input, spec.fasta);
  const std::filesystem::path output = m_dir / "db";
  std::filesystem::create_directory(output);
  const auto rule = makeRule(spec.accessionPattern);

  tessolin::DatabaseCompileSettings settings;
  settings.fastaPath = input.string();
  settings.outputDirectory = output.string();
  settings.releaseName = "TestDB_1.fasta";
  settings.type = spec.type;
  // The settings hold a plain pointer; the rule lives until the constructor returns, after its
  // last use here.
  settings.accessionRule = rule.get();
  settings.maxSequenceLength = spec.maxSequenceLength;
  settings.withTaxonomy = spec.withTaxonomy;
  settings.taxonomyIds = spec.taxonomyIds;
  EXPECT_TRUE(tessolin::compileDatabase(settings, m_result)) << m_result.error;

  m_registration = tessolin::registrationOf("TestDB", settings, m_result);
  m_registration.threads = 4;
  m_registration.mapped = spec.mapped;
  tessolin::fillDatabaseCopy(*m_record, m_registration);
}

void patchFile(const std::filesystem::path& path, std::size_t offset, const void* bytes,
               std::size_t size) {
  std::string text = readFile(path);
  // Out of range ends the helper with the file untouched. The replacement has equal length, so all
  // other offsets stay valid.
  ASSERT_LE(offset + size, text.size());
  text.replace(offset, size, static_cast<const char*>(bytes), size);
  writeFile(path, text);
}

std::filesystem::path CompiledDatabase::file(const std::string& extension) const {
  // The extension comes without a dot: "i00" gives db/TestDB_1.i00.
  return tessolin::replaceFileExtension((m_dir / "db" / "TestDB_1.fasta").string(), extension);
}

}  // namespace korvex::test
