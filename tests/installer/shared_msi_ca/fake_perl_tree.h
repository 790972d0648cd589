// Perl interpreters for the Perl actions' tests: copies of the fake_perl
// program answering from a file beside them, laid out as ROOT/bin/perl, and
// the registry file that registers one for Perl scripts.
#pragma once

#include <filesystem>
#include <string>

namespace korvex::test {

class FakePerl {
 public:
  // ROOT/bin/perl; answers as fake_perl.cpp reads them.
  FakePerl(const std::filesystem::path& root, const std::string& answers);

  const std::filesystem::path& program() const { return m_program; }
  // Marks the copy's ELF header as a 32-bit program's (class 1); it still runs.
  void MarkAs32Bit() const;
  // The arguments of every call, one a line.
  std::string Calls() const;

 private:
  std::filesystem::path m_program;
};

// A registry file whose classes open ".pl" with dotPl and the "Perl" class
// with perlClass (none when empty).
std::string PerlAssociations(const std::string& dotPl, const std::string& perlClass);

}  // namespace korvex::test
