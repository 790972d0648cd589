/*
 * Turns the position of a search into one percentage, shared evenly among the counted passes, then
 * among a pass's chunks, then by database entries. The calls nest: initProgress, then startPass,
 * beginChunk, openDatabase and closeDatabase, endChunk and endPass, each moving the counters
 * getPercentComplete reads. Flags for an open pass, chunk and database keep a repeated call from
 * counting twice.
 */
#include "nph_korvex/process/search_progress.h"

#include <algorithm>
#include <bit>
#include <numeric>

namespace korvex {

double CPercentage::passWeight(bool decoySearch, std::uint32_t frameMask) {
  double weight = decoySearch ? 2.0 : 1.0;
  if ((frameMask & 0xFFFFu) != 0) {
    // Only the low six bits count: a decoy search with mask 0x3F weighs 2 * 6 = 12. The minimum of
    // 1 keeps the weight, a later divisor, above zero when only bits 6 to 15 are set.
    weight *= std::max(1, std::popcount(frameMask & 0x3Fu));
  }
  return weight;
}

void CPercentage::resetCounters() {
  m_currentDatabaseProgress = 0;
  m_chunkIndex = -1;
  m_chunkInProgress = false;
  m_databaseIndex = -1;
  m_chunkEntryTotal = 1;
  m_finishedEntries = 0;
  m_databaseInProgress = false;
}

int CPercentage::initProgress(int passesTotal, int passNo, int databaseCount, int chunkCount,
                              bool decoySearch, std::uint32_t frameMask, bool clusterSearch) {
  m_passWeight = passWeight(decoySearch, frameMask);
  m_clusterSearch = clusterSearch;
  m_passesCounted = std::max(1, std::min(passesTotal - passNo, 2));
  m_databaseCount = databaseCount;
  // Divided by below: a search always has at least one chunk.
  m_chunkCount = std::max(1, chunkCount);
  m_active = true;
  m_passesCompleted = 0;
  // The first pass is already open here, so the startPass that follows returns early and does not
  // count it as completed.
  m_passInProgress = true;
  m_lastPercentage = 0;
  resetCounters();
  return m_passesCounted;
}

void CPercentage::startPass() {
  if (m_passInProgress) return;
  ++m_passesCompleted;
  m_passInProgress = true;
  resetCounters();
}

void CPercentage::beginChunk(const std::vector<std::uint64_t>& entriesPerDatabase) {
  if (m_chunkInProgress) return;
  ++m_chunkIndex;
  m_chunkInProgress = true;
  if (&entriesPerDatabase != &m_entriesPerDatabase) m_entriesPerDatabase = entriesPerDatabase;
  m_chunkEntryTotal = std::accumulate(m_entriesPerDatabase.begin(), m_entriesPerDatabase.end(),
                                      std::uint64_t{0});
  m_finishedEntries = 0;
  m_lastPercentage = 0;
  // Database 0 is opened here, so an openDatabase call for it leaves the index alone; later ones
  // advance it after a closeDatabase.
  m_databaseIndex = 0;
  m_databaseInProgress = true;
}

void CPercentage::openDatabase() {
  m_lastPercentage = 0;
  if (m_chunkInProgress && !m_databaseInProgress) {
    ++m_databaseIndex;
    m_databaseInProgress = true;
  }
}

void CPercentage::closeDatabase() {
  m_lastPercentage = 0;
  if (!m_databaseInProgress) return;
  if (m_databaseIndex >= 0 && m_databaseIndex < static_cast<int>(m_entriesPerDatabase.size())) {
    // Entries are credited once, on closing; the open database counts through
    // m_currentDatabaseProgress instead.
    m_finishedEntries += static_cast<double>(m_entriesPerDatabase[m_databaseIndex]);
  }
  m_databaseInProgress = false;
}

double CPercentage::endChunk() {
  closeDatabase();
  m_chunkInProgress = false;
  m_currentDatabaseProgress = m_passWeight * 100;
  return m_currentDatabaseProgress;
}

void CPercentage::endPass() {
  closeDatabase();
  m_chunkInProgress = false;
  m_chunkIndex = m_chunkCount - 1;
  m_passInProgress = false;
  m_currentDatabaseProgress = m_passWeight * 100;
}

int CPercentage::getPercentComplete(bool crosslinkPass, bool secondSwitch) {
  if (!m_active) return m_currentDatabaseProgress > 0 ? 100 : 0;
  const double perPass = 100.0 / m_passesCounted;
  double result = m_passesCompleted * perPass;
  const bool clusterCrosslink = crosslinkPass && m_clusterSearch;
  double perEntry = perPass;
  if (!clusterCrosslink) {
    const double perChunk = perPass / m_chunkCount;
    result += m_chunkIndex * perChunk;
    if (m_chunkEntryTotal != 0) {
      perEntry = perChunk / static_cast<double>(m_chunkEntryTotal);
      result += perEntry * m_finishedEntries;
    } else {
      perEntry = perChunk;
      result += perChunk;
    }
  }
  if (m_databaseInProgress) {
    double current = 0;
    if (!clusterCrosslink) {
      // With 2 passes, 5 chunks, chunk index 1, 400 of 1000 entries finished, weight 2 and
      // progress 200: 10 + 4 + 200 * 0.01 / 2 = 15 percent.
      current = m_currentDatabaseProgress * perEntry / m_passWeight;
    } else {
      const double half = 50.0 / m_chunkCount;
      if (secondSwitch) {
        current = std::max(0.0, (m_currentDatabaseProgress * 100 - m_chunkCount * 50.0) /
                                    m_chunkCount);
      } else {
        const double total = m_chunkEntryTotal != 0 ? static_cast<double>(m_chunkEntryTotal) : 1.0;
        // Each chunk fills an equal part of the first 50 points: with 2 chunks, halfway through
        // chunk 1 gives 12.5 + 25 = 37.5.
        current = std::min(half, m_currentDatabaseProgress / total * half) + m_chunkIndex * half;
      }
    }
    result = std::min(99.0, result + current);
  }
  // Keeps the figure from falling until a chunk or database boundary resets the floor. Before the
  // first chunk, index -1 can make the result negative, and the floor of 0 is returned.
  if (m_lastPercentage > result) return static_cast<int>(m_lastPercentage);
  m_lastPercentage = result;
  return static_cast<int>(result);
}

}  // namespace korvex
