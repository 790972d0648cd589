// Walks everything a reader can answer: every key of every section and
// query section with its value, the numbers, the parameters and the repeat
// lines. Shared by the damaged-file tests and the fuzz target, whose job is
// to show that no input makes any of it crash, hang or read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessolin {
class kx_korvexresfile;
}

namespace tessolin::test {

// Bounded for hostile counts: at most maxQueries queries are visited.
void exerciseResultsFile(kx_korvexresfile& file, int maxQueries = 2000);

// How exerciseResultsBytes opens the file.
enum class ResultsOpenModes { kMemory, kCache, kBoth };

// Writes data as a results file under directory, opens it in the given modes
// (the cache under directory/cache, removed afterwards) and exercises each.
void exerciseResultsBytes(const std::string& directory, const std::uint8_t* data, std::size_t size,
                          ResultsOpenModes modes = ResultsOpenModes::kBoth);

}  // namespace tessolin::test
