// The Perl interpreter as the installer finds and asks it: the program
// registered to open Perl scripts, its answers to one-line expressions (run
// as argument vectors with a time limit, their output read back from a
// file), and the detection behind GetPerlVersion, which publishes the
// interpreter's path, version, build and Net::FTP version in properties.
// Detection never fails the installation because of Perl: every problem is
// an information line and the properties stay unset.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace shared_msi_ca {

// How long one expression may take.
inline constexpr std::uint32_t kPerlExpressionMilliseconds = 5000;

// The program registered to open the association (".pl", "Perl"), accepted
// only when its lower-cased path contains "perl".
bool FindPerlInterpreter(std::u16string_view association, std::u16string& path);

// A command line that gives the interpreter the arguments unchanged through
// the command-line splitter. An interpreter path holding a double quote
// cannot be written so: E_INVALIDARG.
std::u16string PerlCommandLine(std::u16string_view interpreter,
                               const std::vector<std::u16string>& arguments);

// Runs "perl -e EXPRESSION" with its output in outputFile and gives the
// first output line, trimmed. False, logged, when it cannot be run in time
// or gave no output.
bool RunPerlExpression(std::u16string_view interpreter, std::u16string_view expression,
                       std::u16string_view outputFile, std::string& line,
                       std::uint32_t timeoutMilliseconds);
// The line read as a number in the "C" locale; false, logged, when it is not
// one number.
bool RunPerlExpressionForNumber(std::u16string_view interpreter, std::u16string_view expression,
                                std::u16string_view outputFile, double& number,
                                std::uint32_t timeoutMilliseconds);

// The path in double quotes when it holds a blank and is not quoted yet.
std::u16string& QuotePathSpaces(std::u16string& path);
// The path without one pair of surrounding double quotes.
std::u16string UnquotePathSpaces(std::u16string_view path);

// The body of GetPerlVersion, each expression allowed timeoutMilliseconds.
void GetPerlVersionImpl(std::uint32_t timeoutMilliseconds);

}  // namespace shared_msi_ca
