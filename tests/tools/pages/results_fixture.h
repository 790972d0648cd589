// Small results files for the page tests, written in the engine's MIME
// layout: each section given as its key=value lines.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace korvex::test {

using ResultsSection = std::pair<std::string, std::string>;  // name, lines

// The whole file text of the sections in order.
std::string resultsFileText(const std::vector<ResultsSection>& sections);

// The standard masses section of a monoisotopic search with Oxidation (M)
// as variable modification 1.
std::string monoisotopicMasses();

// A search of three queries with a decoy pass: query 1 matches PEPTIDE in
// two proteins (score 60), query 2 matches PEPTIDEK in the first of them
// (score 45), query 3 only a decoy; the first protein's description holds
// markup. Written to path.
void writeTwoProteinSearch(const std::filesystem::path& path);

// A crosslinking search with DSS, as the engine writes one: query 1 matches
// LSQKFPK with a monolink at its K4, query 2 QTALVELLKHKPK looped by one
// DSS (at rank 1 the whole linker at K11, as the engine writes a loop link
// of a linker without loop-link sites; at rank 2 with both sites named,
// K9 and K11), and query 3 the pair DTHKSEIAHR, linked at its N-terminus,
// and ALKAWSVAR, linked at its K3. Written to path.
void writeCrosslinkSearch(const std::filesystem::path& path);

}  // namespace korvex::test
