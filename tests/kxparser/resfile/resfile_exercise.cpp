/*
 * Drives a results reader through its lookups and discards the answers, so the only thing a caller
 * can observe is whether the walk finishes. Raw bytes are first written to a file, which is then
 * opened without a cache, with one, or both in turn, and each reader gets the same walk. The index
 * built for the cached reader is deleted at the end, so it does not pile up from one input to the
 * next.
 */
#include "kxparser/resfile/resfile_exercise.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "kxparser/resfile/kx_korvexresfile.h"
#include "kxparser/resfile/kx_resfilelinks.h"
#include "kxparser/resfile/kx_resfileparams.h"
#include "platform/descriptor_io.h"
#include "platform/file_access.h"

namespace tessolin::test {

void exerciseResultsFile(kx_korvexresfile& file, int maxQueries) {
  // Starts at -1 and ends at kNumSections, one step outside the valid range on both sides, so bad
  // section numbers are tried too.
  for (int section = -1; section <= kx_korvexresfile::kNumSections; ++section) {
    int ordinalHint = 0;
    std::int64_t offsetHint = 0;
    // The cap ends the walk even if a damaged file never yields an empty key.
    for (int ordinal = 1; ordinal < 100000; ++ordinal) {
      const std::string key = file.getSectionKey(section, ordinal, &ordinalHint, &offsetHint);
      if (key.empty()) break;
      file.getSectionString(section, key.c_str());
      file.getSectionInt(section, key.c_str());
      file.getSectionDouble(section, key.c_str());
    }
  }
  const int queries = std::min(file.getNumQueries(0), maxQueries);
  // With 3 queries this visits 0 to 4, so the numbers just outside 1 to 3 are asked for as well. A
  // count of 0 still tries queries 0 and 1.
  for (int query = 0; query <= queries + 1; ++query) {
    int ordinalHint = 0;
    std::int64_t offsetHint = 0;
    std::int64_t endHint = 0;
    std::string value;
    for (int ordinal = 1; ordinal < 100000; ++ordinal) {
      const std::string key =
          file.getQueryKeyValue(query, ordinal, &ordinalHint, &offsetHint, &endHint, value);
      if (key.empty()) break;
      file.getQueryString(query, key.c_str());
      file.getQueryInt(query, key.c_str());
    }
    file.getRepeatSearchString(query);
    for (const int section :
         {kx_korvexresfile::kSecPeptides, kx_korvexresfile::kSecCrosslinkPeptides}) {
      kx_resfilelinks links(file, section, query, 1);
      std::vector<kx_loop_link> loops;
      std::array<kx_linked_site, 2> sites{};
      for (int peptide = 0; peptide <= 2; ++peptide) links.getLoopLinks(peptide, loops);
      links.getLinkedSites(sites);
    }
  }
  if (const kx_resfileparams* params = file.getParams()) {
    params->getDatabaseNames();
    params->getErrorTolerantParent();
  }
  file.getLastErrorString();
}

void exerciseResultsBytes(const std::string& directory, const std::uint8_t* data,
                          std::size_t size, ResultsOpenModes modes) {
  namespace fs = std::filesystem;
  const std::string path = directory + "/F000001.dat";
  const std::string cache = directory + "/cache";
  // Plain descriptor calls: a stream's buffer would be allocated per input.
  const int out = korvex::platform::openForRewriting(path.c_str());
  // One call may write only part of the data, so the loop resumes at done. A failed or empty write
  // ends it, and the shortened file is still opened.
  for (std::size_t done = 0; out >= 0 && done < size;) {
    const std::int64_t wrote = korvex::platform::writeSome(out, data + done, size - done);
    if (wrote <= 0) break;
    done += static_cast<std::size_t>(wrote);
  }
  if (out >= 0) korvex::platform::closeDescriptor(out);
  if (modes != ResultsOpenModes::kCache) {
    kx_korvexresfile memory(path.c_str(), 0, "");
    exerciseResultsFile(memory);
  }
  if (modes == ResultsOpenModes::kMemory) return;
  std::string index;
  {
    // The inner scope destroys the reader before its index is deleted, which is why the index name
    // is copied out to a variable declared outside.
    kx_korvexresfile cached(path.c_str(), 1, cache.c_str());
    exerciseResultsFile(cached);
    kx_korvexresfile::getCacheFileName(path.c_str(), 0, cache.c_str(), &index);
  }
  // The index and its own directory; whatever else is left goes whole.
  std::error_code ignored;
  if (!index.empty()) fs::remove(index, ignored);
  // Removing a directory this way succeeds only when it is empty. If another file remains beside
  // the index, or no index name was returned, the whole cache tree is removed.
  if (index.empty() || !fs::remove(fs::path(index).parent_path(), ignored))
    fs::remove_all(cache, ignored);
}

}  // namespace tessolin::test
