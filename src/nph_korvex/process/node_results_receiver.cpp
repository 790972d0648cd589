/*
 * Runs the master's half of a question-and-answer exchange with one node, with lines going through
 * m_session and blocks through m_socket. Blocks carry no label, so the counts, sizes and flags
 * read first decide what is read next. receive() drives the order: the announcement, protein hits
 * and histograms if there are hits, the peptide sizes, then the target, decoy and library lists. A
 * step that fails returns false and receive() stops there, because later bytes could no longer be
 * matched to their question.
 */
#include "nph_korvex/process/node_results_receiver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <span>

#include "nph_korvex/results/query_hit_list.h"
#include "tessolin/cluster/cluster_commands.h"
#include "tessolin/messages/error_reporter.h"

namespace korvex {

namespace {

using tessolin::ClusterCommand;
using tessolin::commandText;
using tessolin::errorReporter;

// Goes out with the cleaned reply and the question that drew it. receiveCandidateCounts() reports
// an unparsable reply as kSizeDiffers instead.
constexpr int kUnreadableValues = 215;
// One iteration's histogram on the wire: raw 32-bit counters without a header, so both ends need
// the same bin count and byte order.
constexpr std::size_t kHistogramBytes =
    CSeqIterateResults::kHistogramBins * sizeof(std::int32_t);

std::span<const std::uint8_t> bytesOf(const std::vector<std::uint8_t>& block) {
  return {block.data(), block.size()};
}

}  // namespace

void NodeResultsReceiver::reportSizeDiffers(std::int64_t received, std::int64_t expected) const {
  // The message takes int arguments, so 64-bit sizes are pinned to the int range instead of
  // wrapping: 3000000000 is shown as 2147483647.
  const auto clamp = [](std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
  };
  errorReporter().report<int, int>(kSizeDiffers, m_job, __LINE__, __FILE__, clamp(received),
                                   clamp(expected));
}

bool NodeResultsReceiver::receiveExactly(std::vector<std::uint8_t>& block, std::int64_t size) {
  // Zero, negative and oversized requests fail here without touching the socket. The upper limit
  // of 2^30 also keeps the int cast in the short-block report exact.
  if (size < 1 || size > kMaxBlockBytes) {
    reportSizeDiffers(size, kMaxBlockBytes);
    return false;
  }
  // The block takes memory as it arrives: a node that announces much and
  // sends little costs what it sent.
  if (m_socket.receiveGrowingBlock(block, size, __LINE__, __FILE__)) return true;
  errorReporter().report<int, int>(kShortBlock, m_job, __LINE__, __FILE__, 0,
                                   static_cast<int>(size));
  return false;
}

bool NodeResultsReceiver::readAnnouncement(Announced& a, const NodeResultTargets& targets) {
  const std::string question = commandText(ClusterCommand::GetSizeOfResults);
  const std::optional<std::string> values = m_session.askValues(question);
  if (!values) return false;
  // Read as long long because %lld needs that type, which std::int64_t need not be.
  long long hitBytes = 0;
  int ranks[3] = {};
  // All seven values must parse, in the order sendResults() writes them. "25 4 120 3 1 0 0" means
  // 25 target and 4 decoy hits in blocks of 120 bytes, width 3, and ranks for the target list
  // alone.
  if (std::sscanf(values->c_str(), "%d %d %lld %d %d %d %d", &a.targetHits, &a.decoyHits,
                  &hitBytes, &a.width, &ranks[0], &ranks[1], &ranks[2]) != 7 ||
      a.targetHits < 0 || a.decoyHits < 0 || hitBytes < 0 || a.width < 1 ||
      a.width > kMaxTransferWidth) {
    errorReporter().report<std::string, std::string>(
        kUnreadableValues, m_job, __LINE__, __FILE__,
        MasterNodeSession::withoutControlCharacters(*values), question);
    return false;
  }
  a.hitBytes = hitBytes;
  // Only 1 sets a flag. A list whose flag is unset comes as candidate counts instead of ranks.
  a.targetRanks = ranks[0] == 1;
  a.decoyRanks = ranks[1] == 1;
  a.libraryRanks = ranks[2] == 1;
  // Counts beyond what the master's own lists could hold are refused
  // before they size anything.
  if (targets.decoy == nullptr && a.decoyHits > 0) {
    reportSizeDiffers(a.decoyHits, 0);
    return false;
  }
  // The record size matters only when hits follow. A node without hits announces 0, which has to
  // pass.
  if ((a.targetHits > 0 || a.decoyHits > 0) &&
      (a.hitBytes < 1 || a.hitBytes > kMaxBlockBytes)) {
    reportSizeDiffers(a.hitBytes, kMaxBlockBytes);
    return false;
  }
  return true;
}

bool NodeResultsReceiver::receiveHitList(int count, std::int64_t recordBytes, int width,
                                         CQueryHitList& hits) {
  // Refused before the first read, so a new list is never given more records than it has room for.
  if (count > hits.capacity()) {
    reportSizeDiffers(count, hits.capacity());
    return false;
  }
  std::vector<std::uint8_t> block;
  for (int i = 0; i < count; ++i) {
    if (!receiveExactly(block, recordBytes)) return false;
    // Blocks are padded with zeros to a common size, so bytes left over after unpacking are normal
    // and are not checked.
    std::span<const std::uint8_t> rest = bytesOf(block);
    // A spare is fetched anew for each hit, because the previous one has been given to insert().
    // Unpacking comes first, so a record that fails to unpack is not inserted.
    CProteinWorkRecord* spare = hits.spare();
    if (spare == nullptr || !unpackProteinRecord(*spare, rest, width, m_parts)) {
      reportSizeDiffers(recordBytes, 0);
      return false;
    }
    hits.insert(spare);
  }
  return true;
}

bool NodeResultsReceiver::receiveHistograms(std::vector<std::int32_t>& bins) {
  // One flat array holds the iterations back to back: iteration 2 starts at 2 * kHistogramBins.
  // receiveHits() cuts it into spans by the same arithmetic.
  bins.assign(static_cast<std::size_t>(kMaxIntensityIterations) * CSeqIterateResults::kHistogramBins,
              0);
  std::vector<std::uint8_t> block;
  for (int iteration = 0; iteration < kMaxIntensityIterations; ++iteration) {
    if (!receiveExactly(block, kHistogramBytes)) return false;
    std::memcpy(bins.data() + static_cast<std::size_t>(iteration) * CSeqIterateResults::kHistogramBins,
                block.data(), kHistogramBytes);
  }
  return true;
}

// Receives everything into separate lists and arrays and merges last, so a node that breaks off
// during its hits or histograms leaves the master lists unchanged.
bool NodeResultsReceiver::receiveHits(const Announced& a, const NodeResultTargets& targets) {
  // The node answers this line with blocks and no acknowledgement: target hits, decoy hits, target
  // histograms, decoy histograms. Reading them in another order would take one kind for another.
  if (!m_session.send(commandText(ClusterCommand::GetResults))) return false;
  CQueryHitList* targetHits = targets.makeHitList ? targets.makeHitList() : nullptr;
  CQueryHitList* decoyHits =
      targets.decoy != nullptr && targets.makeHitList ? targets.makeHitList() : nullptr;
  if (targetHits == nullptr || (targets.decoy != nullptr && decoyHits == nullptr)) return false;
  if (!receiveHitList(a.targetHits, a.hitBytes, a.width, *targetHits)) return false;
  // A decoy search with 0 decoy hits reads no block here, yet its histograms still follow.
  if (decoyHits != nullptr && !receiveHitList(a.decoyHits, a.hitBytes, a.width, *decoyHits)) {
    return false;
  }
  // The nodes' score histograms come with their protein hits only: nodes
  // of a search that keeps no protein hits (MS/MS) send none, and the
  // header's distributions stay 0, "not known". A fingerprint's nodes send
  // theirs and the master adds them up: every entry is binned by the node
  // that holds it, as one computer's search bins it.
  std::vector<std::int32_t> targetBins;
  std::vector<std::int32_t> decoyBins;
  if (!receiveHistograms(targetBins)) return false;
  if (decoyHits != nullptr && !receiveHistograms(decoyBins)) return false;
  // The spans point into the bins vectors, which must stay alive and unresized until the merge
  // calls below have returned.
  const auto spansOf = [](const std::vector<std::int32_t>& bins) {
    std::vector<std::span<const std::int32_t>> spans;
    for (int iteration = 0; iteration < kMaxIntensityIterations; ++iteration) {
      spans.emplace_back(bins.data() + static_cast<std::size_t>(iteration) *
                                           CSeqIterateResults::kHistogramBins,
                         CSeqIterateResults::kHistogramBins);
    }
    return spans;
  };
  // Taken only after the last read, so a slow node does not keep other threads waiting for the
  // mutex.
  const std::lock_guard lock(*targets.mergeMutex);
  if (targets.masterTarget != nullptr) {
    targets.masterTarget->mergeNodeResults(*targetHits, spansOf(targetBins));
  }
  if (decoyHits != nullptr && targets.masterDecoy != nullptr) {
    targets.masterDecoy->mergeNodeResults(*decoyHits, spansOf(decoyBins));
  }
  return true;
}

// Takes the place of the ranks for a list in which the node found no matches. The announced size
// must be 8 bytes per query of the master's list: 250 queries need 2000, a null list needs 0.
bool NodeResultsReceiver::receiveCandidateCounts(CSeqIterateResults* list) {
  const std::string question = commandText(ClusterCommand::GetSizeOfQMatches);
  const std::optional<std::string> values = m_session.askValues(question);
  if (!values) return false;
  const std::int64_t expected = 8 * static_cast<std::int64_t>(list != nullptr ? list->queryCount() : 0);
  // Stays -1 when nothing parses, a value that no expected size can equal.
  long long bytes = -1;
  if (std::sscanf(values->c_str(), "%lld", &bytes) != 1 || bytes != expected) {
    reportSizeDiffers(bytes, expected);
    return false;
  }
  // Sent even when there are no queries, because the node waits for this line in that case too. It
  // then sends no block.
  if (!m_session.send(commandText(ClusterCommand::GetQMatches))) return false;
  if (expected == 0) return true;
  std::vector<std::uint8_t> block;
  if (!receiveExactly(block, expected)) return false;
  std::vector<std::int64_t> counts(static_cast<std::size_t>(expected / 8));
  // The block is an array of 64-bit counts as they lay in the node's memory, in query order.
  std::memcpy(counts.data(), block.data(), static_cast<std::size_t>(expected));
  list->setNodeCandidateCounts(std::move(counts));
  return true;
}

bool NodeResultsReceiver::receivePeptideResults(CSeqIterateResults* list, int width,
                                                bool hasRanks, std::int64_t announcedBytes,
                                                int accessionWidth) {
  // The node chooses between ranks and counts by the same flag it announced. Taking the other
  // branch here would leave the two sides out of step.
  if (!hasRanks) return receiveCandidateCounts(list);
  std::vector<std::uint8_t> block;
  if (!receiveExactly(block, announcedBytes)) return false;
  std::int64_t occurrences = 0;
  std::vector<std::int32_t> counts;
  // Unpacking also gives the occurrence total, which sizes the next block, and the counts that
  // unpackOccurrences() takes below.
  if (!unpackFromTransfer(*list, bytesOf(block), width, occurrences, counts, m_parts)) {
    reportSizeDiffers(announcedBytes, peptideRanksSize(*list, width, m_parts));
    return false;
  }
  // The node sends no occurrence block for a total below 1, so reading on would wait for bytes
  // that belong to a later step.
  if (occurrences < 1) return true;
  // The node announced the size of one occurrence record only, which receive() checked. The size
  // of the whole block follows from the total just unpacked, and receiveExactly() still bounds it.
  const std::int64_t occurrenceBytes = occurrencesSize(occurrences, accessionWidth);
  if (!receiveExactly(block, occurrenceBytes)) return false;
  if (!unpackOccurrences(*list, bytesOf(block), accessionWidth, counts)) {
    reportSizeDiffers(occurrenceBytes, 0);
    return false;
  }
  return true;
}

bool NodeResultsReceiver::receiveLibraryCommands(int databases) {
  const std::string question = commandText(ClusterCommand::GetSlCommand);
  // Asks once per database, and the node must have as many entries to answer with. A database
  // without a command gives an acknowledgement with nothing after it, stored as an empty string so
  // that positions keep matching the databases.
  for (int database = 0; database < databases; ++database) {
    if (!m_session.send(question)) return false;
    const std::optional<std::string> reply = m_session.readLine();
    if (!reply || !tessolin::isAcknowledged(*reply)) return false;
    m_libraryCommands.push_back(MasterNodeSession::withoutControlCharacters(
        reply->substr(tessolin::kAcknowledgementLength)));
  }
  return true;
}

bool NodeResultsReceiver::receive(const NodeResultTargets& targets) {
  // The target list is always unpacked into and receiveHits() dereferences the mutex, so neither
  // may be null. The other list pointers are tested where they are used.
  if (targets.target == nullptr || targets.mergeMutex == nullptr) return false;
  Announced a;
  if (!readAnnouncement(a, targets)) return false;
  // The node makes the same test on the same two counts. Without hits it waits for GetSizeOfPepRes
  // next, so GetResults must not be sent.
  if ((a.targetHits > 0 || a.decoyHits > 0) && !receiveHits(a, targets)) return false;

  const std::string sizesQuestion = commandText(ClusterCommand::GetSizeOfPepRes);
  const std::optional<std::string> sizes = m_session.askValues(sizesQuestion);
  if (!sizes) return false;
  long long announced[4] = {-1, -1, -1, -1};
  if (std::sscanf(sizes->c_str(), "%lld %lld %lld %lld", &announced[0], &announced[1],
                  &announced[2], &announced[3]) != 4) {
    errorReporter().report<std::string, std::string>(
        kUnreadableValues, m_job, __LINE__, __FILE__,
        MasterNodeSession::withoutControlCharacters(*sizes), sizesQuestion);
    return false;
  }
  // A ranks block holds at least the master's own empty ranks for the same
  // queries and width (matched-ion annotations add to it, and the unpacking
  // checks them against the block); the occurrence record is fixed.
  const auto leastRanks = [&](CSeqIterateResults* list, bool ranks) -> std::int64_t {
    return list != nullptr && ranks ? peptideRanksSize(*list, a.width, m_parts) : 0;
  };
  const std::int64_t least[4] = {
      leastRanks(targets.target, a.targetRanks), occurrencesSize(1, targets.accessionWidth),
      leastRanks(targets.decoy, a.decoyRanks),
      targets.receivesLibrary ? leastRanks(targets.library, a.libraryRanks) : 0};
  for (int i = 0; i < 4; ++i) {
    // A list with a least size of 0 sends no ranks and must announce exactly 0. With a least size
    // of 500, 499 is refused and 500 up to kMaxBlockBytes passes.
    const bool fixed = i == 1 || least[i] == 0;
    const bool fits = fixed ? announced[i] == least[i]
                            : announced[i] >= least[i] && announced[i] <= kMaxBlockBytes;
    if (!fits) {
      reportSizeDiffers(announced[i], least[i]);
      return false;
    }
  }
  const std::int64_t expected[4] = {announced[0], announced[1], announced[2], announced[3]};
  if (!m_session.send(commandText(ClusterCommand::GetPepRes))) return false;
  if (!receivePeptideResults(targets.target, a.width, a.targetRanks, expected[0],
                             targets.accessionWidth)) {
    return false;
  }
  if (targets.decoy != nullptr &&
      !receivePeptideResults(targets.decoy, a.width, a.decoyRanks, expected[2],
                             targets.accessionWidth)) {
    return false;
  }
  if (targets.receivesLibrary) {
    if (targets.library == nullptr ||
        !receivePeptideResults(targets.library, a.width, a.libraryRanks, expected[3],
                               targets.accessionWidth) ||
        !receiveLibraryCommands(targets.databaseCount)) {
      return false;
    }
  }
  // The node waits for this line as the end of its exchange, so it goes out only once everything
  // has been received and unpacked.
  return m_session.send(commandText(ClusterCommand::GotSearchResults));
}

}  // namespace korvex
