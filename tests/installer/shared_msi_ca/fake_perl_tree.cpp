/*
 * Lays out a fake interpreter on disk and writes the registry text that points script classes at
 * it. The constructor copies the built program and puts its answers beside it; the record of calls
 * is later looked for under the same name with another suffix. Nothing is deleted here, so the
 * root should lie in a folder the caller clears.
 */
#include "installer/shared_msi_ca/fake_perl_tree.h"

#include <fstream>

#include "support/test_data.h"

namespace korvex::test {

namespace fs = std::filesystem;

namespace {

// A registry string: "\" and double quotes escaped.
std::string RegString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string OpenCommand(const std::string& key, const std::string& program) {
  if (program.empty()) return "";
  return "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\" + key +
         "\\shell\\open\\command]\n@=" + RegString("\"" + program + "\" \"%1\" %*") + "\n";
}

}  // namespace

FakePerl::FakePerl(const fs::path& root, const std::string& answers)
    : m_program(root / "bin" / "perl") {
  fs::create_directories(m_program.parent_path());
  // Throws when the destination exists, so each root serves for one FakePerl only.
  fs::copy_file(builtProgram("KORVEX_FAKE_PERL"), m_program);
  writeFile(m_program.string() + ".answers", answers);
}

void FakePerl::MarkAs32Bit() const {
  // Opening for both reading and writing keeps the rest of the program; writing alone would
  // truncate it.
  std::fstream file(m_program, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(4);
  file.put('\x01');
}

std::string FakePerl::Calls() const {
  const fs::path calls = m_program.string() + ".calls";
  // A copy that was never called has no record, which reads as "" instead of a failed read.
  return fs::exists(calls) ? readFile(calls) : "";
}

std::string PerlAssociations(const std::string& dotPl, const std::string& perlClass) {
  return "Windows Registry Editor Version 5.00\n" + OpenCommand(".pl", dotPl) +
         OpenCommand("Perl", perlClass);
}

}  // namespace korvex::test
