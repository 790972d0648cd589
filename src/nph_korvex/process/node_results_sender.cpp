/*
 * Answers the master's lines one after another with counts, sizes and raw blocks for one chunk.
 * sendResults() first settles a common width, a common record size and a match flag per list, then
 * announces them and packs by the same values, because the master sizes its reads from the
 * announcement. expect() keeps the two sides in step by holding back a reply until the matching
 * line has come. A step that fails ends the exchange.
 */
#include "nph_korvex/process/node_results_sender.h"

#include <algorithm>
#include <limits>

#include "nph_korvex/results/protein_work_record.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;

// The span is empty for a null list or one without a hit list, so callers can take its size
// without a test of their own.
std::span<CProteinWorkRecord* const> hitsOf(const CMasterResults* list) {
  if (list == nullptr || list->hitList() == nullptr) return {};
  return list->hitList()->kept();
}

// A missing list gives 0, which never wins the maximum in sendResults().
int widthOf(const CSeqIterateResults* list) {
  return list != nullptr ? sizeForTransfer(*list) : 0;
}

}  // namespace

// One rank in one query is enough to send ranks for the whole list. A null list counts as having
// none.
bool NodeResultsSender::hasMatches(const CSeqIterateResults* list) {
  if (list == nullptr) return false;
  for (int q = 0; q < list->queryCount(); ++q) {
    if (list->rankCount(q) > 0) return true;
  }
  return false;
}

bool NodeResultsSender::expect(ClusterCommand command) {
  const std::optional<std::string> line = m_node.readLine();
  // The line must match in full. No line and a wrong line are reported alike, since answering a
  // different question would be misread.
  if (line && *line == commandText(command)) return true;
  m_node.reportLostMaster(commandText(command));
  return false;
}

bool NodeResultsSender::answer(const std::string& values) {
  if (m_node.sendValues(values)) return true;
  m_node.reportLostMaster(tessolin::kAcknowledgement);
  return false;
}

bool NodeResultsSender::sendBlock(const void* data, std::int64_t size, ClusterCommand command) {
  std::string errorText;
  // The range test runs before the cast, so a size above 2147483647 fails instead of wrapping.
  // Size 0 fails too, so a caller with nothing to send must skip the call.
  if (size >= 1 && size <= std::numeric_limits<std::int32_t>::max() &&
      m_node.socket().socketWriteLargeBlock(data, static_cast<std::int32_t>(size), errorText,
                                            __LINE__, __FILE__) == size) {
    return true;
  }
  m_node.reportLostMaster(commandText(command));
  return false;
}

// count may be below the number of kept hits, as in an error-tolerant pass where it is 0, but must
// not exceed it, because it indexes the span unchecked.
bool NodeResultsSender::sendHits(const CMasterResults* list, int count, int width,
                                 std::int64_t recordSize) {
  const std::span<CProteinWorkRecord* const> hits = hitsOf(list);
  std::vector<std::uint8_t> record;
  for (int i = 0; i < count; ++i) {
    // With an announced size of 120, a record packed into 90 bytes gains 30 zeros below. Packing
    // must not write more than proteinRecordSize() said, or the resize would cut the record.
    record.clear();
    packProteinRecord(*hits[static_cast<std::size_t>(i)], width, m_parts, record);
    // Every block of the list has the announced size; the master reads one
    // record from the front of each.
    record.resize(static_cast<std::size_t>(recordSize), 0);
    if (!sendBlock(record.data(), recordSize, ClusterCommand::GetResults)) return false;
  }
  return true;
}

bool NodeResultsSender::sendHistograms(const CMasterResults* list) {
  // Used for a null list: the master reads a block per iteration without asking for them singly,
  // so zeros have to go out.
  const std::vector<std::int32_t> empty(CSeqIterateResults::kHistogramBins, 0);
  for (int iteration = 0; iteration < kMaxIntensityIterations; ++iteration) {
    const std::span<const std::int32_t> bins =
        list != nullptr ? list->histogram(iteration) : std::span<const std::int32_t>(empty);
    if (!sendBlock(bins.data(), static_cast<std::int64_t>(bins.size_bytes()),
                   ClusterCommand::GetResults)) {
      return false;
    }
  }
  return true;
}

bool NodeResultsSender::sendResults(const NodeResultLists& lists) {
  // The announcement has a single field for the width, so the widest list decides: 2 and 3 give 3.
  // The floor of 1 is there because the master refuses a smaller width.
  const int width = std::max({1, widthOf(lists.target), widthOf(lists.decoy),
                              lists.sendsLibrary ? widthOf(lists.library) : 0});
  const int targetHits = lists.errorTolerantPass ? 0 : static_cast<int>(hitsOf(lists.target).size());
  const int decoyHits = lists.errorTolerantPass ? 0 : static_cast<int>(hitsOf(lists.decoy).size());
  std::int64_t recordSize = 0;
  // Both lists share one size too: largest records of 96 and 120 bytes give 120.
  for (const CMasterResults* list : {lists.target, lists.decoy}) {
    for (const CProteinWorkRecord* hit : hitsOf(list)) {
      recordSize = std::max(recordSize, proteinRecordSize(*hit, width, m_parts));
    }
  }
  // An error-tolerant pass may have kept hits that were measured above, but it sends none and
  // announces 0.
  if (targetHits + decoyHits == 0) recordSize = 0;
  // The same flags are announced and later passed to sendPeptideResults(), so both sides agree on
  // ranks or candidate counts.
  const bool targetMatches = hasMatches(lists.target);
  const bool decoyMatches = hasMatches(lists.decoy);
  const bool libraryMatches = hasMatches(lists.library);

  if (!expect(ClusterCommand::GetSizeOfResults)) return false;
  if (!answer(std::to_string(targetHits) + " " + std::to_string(decoyHits) + " " +
              std::to_string(recordSize) + " " + std::to_string(width) + " " +
              std::to_string(int{targetMatches}) + " " + std::to_string(int{decoyMatches}) + " " +
              std::to_string(int{libraryMatches}))) {
    return false;
  }
  // The master sends GetResults only after reading a hit count above 0, so waiting for it without
  // hits would break the order.
  if (targetHits > 0 || decoyHits > 0) {
    if (!expect(ClusterCommand::GetResults)) return false;
    if (!sendHits(lists.target, targetHits, width, recordSize)) return false;
    if (lists.decoy != nullptr && !sendHits(lists.decoy, decoyHits, width, recordSize)) {
      return false;
    }
    // With a decoy list, both sets of histograms go out even when just one list has hits.
    if (!sendHistograms(lists.target)) return false;
    if (lists.decoy != nullptr && !sendHistograms(lists.decoy)) return false;
  }

  // A size of 0 tells the master that no ranks block comes for the list.
  const auto ranksSize = [&](CSeqIterateResults* list, bool matches) -> std::int64_t {
    return list != nullptr && matches ? peptideRanksSize(*list, width, m_parts) : 0;
  };
  if (!expect(ClusterCommand::GetSizeOfPepRes)) return false;
  if (!answer(std::to_string(ranksSize(lists.target, targetMatches)) + " " +
              std::to_string(occurrencesSize(1, lists.accessionWidth)) + " " +
              std::to_string(ranksSize(lists.decoy, decoyMatches)) + " " +
              std::to_string(lists.sendsLibrary ? ranksSize(lists.library, libraryMatches) : 0))) {
    return false;
  }
  if (!expect(ClusterCommand::GetPepRes)) return false;
  if (!sendPeptideResults(lists.target, width, targetMatches, lists.accessionWidth)) return false;
  if (lists.decoy != nullptr &&
      !sendPeptideResults(lists.decoy, width, decoyMatches, lists.accessionWidth)) {
    return false;
  }
  if (lists.sendsLibrary) {
    if (!sendPeptideResults(lists.library, width, libraryMatches, lists.accessionWidth)) {
      return false;
    }
    // One question per entry, empty entries included. Their number must equal the master's
    // database count, or the two sides fall out of step.
    for (const std::string& command : lists.libraryCommands) {
      if (!expect(ClusterCommand::GetSlCommand)) return false;
      if (!m_node.sendLine(tessolin::kAcknowledgement + command)) {
        m_node.reportLostMaster(tessolin::kAcknowledgement);
        return false;
      }
    }
  }
  return expect(ClusterCommand::GotSearchResults);
}

bool NodeResultsSender::sendPeptideResults(CSeqIterateResults* list, int width, bool hasMatches,
                                           int accessionWidth) {
  if (hasMatches && list != nullptr) {
    std::int64_t occurrenceTotal = 0;
    // No length precedes the block: the master reads the size announced earlier, so the list must
    // not change in between and packing has to yield that many bytes.
    const std::vector<std::uint8_t> ranks = packForTransfer(*list, width, occurrenceTotal, m_parts);
    if (!ranks.empty() &&
        !sendBlock(ranks.data(), static_cast<std::int64_t>(ranks.size()), ClusterCommand::GetPepRes)) {
      return false;
    }
    if (occurrenceTotal < 1) return true;
    const std::vector<std::uint8_t> occurrences = packOccurrences(*list, accessionWidth);
    return sendBlock(occurrences.data(), static_cast<std::int64_t>(occurrences.size()),
                     ClusterCommand::GetPepRes);
  }
  // Three queries are announced as 24 bytes. A null list or one without queries announces 0 and
  // ends after GetQMatches with no block, which is what the master expects.
  const int queries = list != nullptr ? list->queryCount() : 0;
  if (!expect(ClusterCommand::GetSizeOfQMatches)) return false;
  if (!answer(std::to_string(8 * static_cast<std::int64_t>(queries)))) return false;
  if (!expect(ClusterCommand::GetQMatches)) return false;
  if (queries == 0) return true;
  std::vector<std::int64_t> counts(static_cast<std::size_t>(queries));
  for (int q = 0; q < queries; ++q) counts[static_cast<std::size_t>(q)] = list->getCount(q);
  return sendBlock(counts.data(), static_cast<std::int64_t>(counts.size() * sizeof(std::int64_t)),
                   ClusterCommand::GetPepRes);
}

}  // namespace korvex
