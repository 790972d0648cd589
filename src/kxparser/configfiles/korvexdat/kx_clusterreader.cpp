/*
 * Interprets one line of the cluster section at a time and stores the result in the
 * kx_clusterparams it was given. readLine looks the key up in a fixed table, whose row names the
 * member function that parses the line. Plain words and numbers share two general readers that
 * take their setter and limits from the row; the other keys have readers of their own. Lines that
 * match no key are ignored, and rejected ones are reported with the file's path.
 */
#include "kxparser/configfiles/korvexdat/kx_clusterreader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <optional>

#include "kxparser/common/kx_charclass.h"
#include "kxparser/common/kx_errs.h"
#include "kxparser/common/kx_textcase.h"
#include "kxparser/configfiles/kx_configtext.h"
#include "kxparser/configfiles/kx_linescan.h"

namespace tessolin {
namespace {

constexpr int kInvalidClusterEntry = 0x607;

// Longer host and system names are cut to these lengths, but too many address digits reject the
// line.
constexpr std::size_t kMaxHostNameLength = 99;
constexpr std::size_t kMaxAddressDigits = 19;
constexpr std::size_t kMaxOSNameLength = 49;
constexpr int kMaxPort = 65535;
constexpr std::string_view kThreadsPlaceholderText = "###THREADS###";

}  // namespace

kx_clusterreader::kx_clusterreader(kx_errs& errors, std::string path, kx_clusterparams& params)
    : m_errors(errors), m_path(std::move(path)), m_params(params) {}

// A row gives the key, a longer key to leave alone, the reader, the text setter, the number
// setter, the lowest and highest number, and the replacement for a number outside them. readWord
// and readNumber call their setter unchecked, so a row must supply the one its reader uses.
std::span<const kx_clusterreader::Key> kx_clusterreader::keys() {
  using R = kx_clusterreader;
  using P = kx_clusterparams;
  // Compared case-insensitively with the start of the line, in this order;
  // the first match applies.
  static constexpr std::array<Key, 15> kKeys = {{
      {"Enabled", "", &R::readEnabled, nullptr, nullptr, 0, 0, 0},
      {"MasterComputerName", "", &R::readMasterComputerName, nullptr, nullptr, 0, 0, 0},
      {"DefaultNodeOS", "", &R::readDefaultNodeOS, nullptr, nullptr, 0, 0, 0},
      {"DefaultNodeHomeDir", "DefaultNodeHomeDirFromMaster", &R::readWord,
       &P::assignDefaultNodeHomeDir, nullptr, 0, 0, 0},
      {"DefaultPort", "", &R::readNumber, nullptr, &P::setDefaultPort, INT_MIN, INT_MAX, 0},
      {"DefaultNodeHomeDirFromMaster", "", &R::readWord, &P::setDefaultNodeHomeDirFromMaster,
       nullptr, 0, 0, 0},
      {"KorvexNodeScript", "", &R::readWord, &P::setKorvexNodeScript, nullptr, 0, 0, 0},
      {"KorvexNodeRebootScript", "", &R::readWord, &P::setKorvexNodeRebootScript, nullptr, 0, 0, 0},
      {"SubClusterSet", "", &R::readSubClusterSet, nullptr, nullptr, 0, 0, 0},
      {"IPCTimeout", "", &R::readNumber, nullptr, &P::setIPCTimeout, 1, INT_MAX, 10},
      {"IPCLogging", "", &R::readNumber, nullptr, &P::setIPCLogging, 0, 2, 0},
      {"IPCLogfile", "", &R::readWord, &P::setIPCLogfile, nullptr, 0, 0, 0},
      {"checkNodesAliveFreq", "", &R::readNumber, nullptr, &P::setCheckNodesAliveFreq, 2, 300, 30},
      {"SecsToWaitForNodeAtStartup", "", &R::readNumber, nullptr, &P::setSecsToWaitForNodeAtStartup,
       0, INT_MAX, 60},
      {"NodeSequenceDatabaseDir", "", &R::readWord, &P::setNodeSequenceDatabaseDir, nullptr, 0, 0,
       0},
  }};
  return kKeys;
}

void kx_clusterreader::readLine(const std::string& line) {
  for (const Key& key : keys()) {
    if (!textcase::startsWithIgnoreCase(line, key.name)) continue;
    // Keys match by prefix, so without this test "DefaultNodeHomeDirFromMaster" would be taken by
    // the shorter "DefaultNodeHomeDir", which comes earlier.
    if (!key.unless.empty() && textcase::startsWithIgnoreCase(line, key.unless)) continue;
    (this->*key.read)(line, key);
    return;
  }
}

void kx_clusterreader::reportInvalid(const std::string& line) {
  m_errors.addMessage(kInvalidClusterEntry, m_path.c_str(), line.c_str());
}

void kx_clusterreader::readEnabled(const std::string& line, const Key&) {
  // Only the number 1 switches cluster mode on; a missing number or any other switches it off.
  m_params.assignEnabled(linescan::numberAfterFirstWord(line).value_or(0) == 1);
}

void kx_clusterreader::readWord(const std::string& line, const Key& key) {
  std::string word = linescan::secondWord(line);
  // A word that is too long is reported and the earlier value stays.
  if (word.size() > kMaxWordLength) {
    reportInvalid(line);
    return;
  }
  (m_params.*key.setText)(std::move(word));
}

void kx_clusterreader::readNumber(const std::string& line, const Key& key) {
  const std::optional<int> number = linescan::numberAfterFirstWord(line);
  // A line without a number changes nothing and is not reported.
  if (!number) return;
  // An out-of-range number is both replaced and reported: checkNodesAliveFreq accepts 2 to 300, so
  // 500 stores 30.
  if (*number < key.lowest || *number > key.highest) {
    (m_params.*key.setNumber)(key.replacement);
    reportInvalid(line);
    return;
  }
  (m_params.*key.setNumber)(*number);
}

void kx_clusterreader::readMasterComputerName(const std::string& line, const Key& key) {
  const std::string_view value = linescan::valueAfterKey(line, key.name.size());
  kx_mastercomputer& master = m_params.getMasterComputer();
  // The whole value and the host name are stored before the checks below, so a rejected line still
  // changes these two.
  master.setValue(std::string(value));
  std::size_t pos = value.find_first_of(" \t,");
  if (pos == std::string_view::npos) pos = value.size();
  // Only the stored name is cut; pos still marks the end of the full name, where the search for
  // the address goes on.
  master.setHostName(std::string(value.substr(0, std::min(pos, kMaxHostNameLength))));

  while (pos < value.size() && (value[pos] == ' ' || value[pos] == ',' || value[pos] == '\t')) {
    ++pos;
  }
  const std::size_t digitsStart = pos;
  while (pos < value.size() && charclass::isDigit(value[pos])) ++pos;
  const std::string_view digits = value.substr(digitsStart, pos - digitsStart);
  // After the digits only the end of the value, a "#" or the ":" before a port may follow.
  const bool endsWell = pos == value.size() || value[pos] == '#' || value[pos] == ':';
  if (digits.size() > kMaxAddressDigits || !endsWell) {
    reportInvalid(line);
    return;
  }
  std::optional<int> port;
  if (pos < value.size() && value[pos] == ':') {
    int number = 0;
    std::size_t consumed = 0;
    // If no number can be read after the colon, port stays unset and the earlier port is kept
    // without a report.
    if (configtext::readInt(value.substr(pos + 1), number, consumed)) port = number;
  }
  // A port the computer cannot have would be cut to another one.
  if (port && (*port < 0 || *port > kMaxPort)) {
    reportInvalid(line);
    return;
  }
  // Address and port are stored only once both have passed, so a bad port leaves the old address
  // too. A port of 70000, for instance, would become 4464 in the 16-bit cast.
  master.setAddress(std::string(digits));
  if (port) master.setPort(static_cast<std::uint16_t>(*port));
}

void kx_clusterreader::readDefaultNodeOS(const std::string& line, const Key& key) {
  std::string_view name = linescan::valueAfterKey(line, key.name.size());
  // When no separator follows, find_first_of gives the largest value and the length limit applies
  // instead.
  name = name.substr(0, std::min(name.find_first_of(" \t,"), kMaxOSNameLength));
  for (int os = 0; os < kx_clusterparams::kNodeOSCount; ++os) {
    // The whole name must match, in any case of letters: "linux" gives 2. An unknown name leaves
    // the earlier system in place without a report.
    if (textcase::equalsIgnoreCase(name, kx_clusterparams::nodeOSName(os))) {
      m_params.assignDefaultNodeOS(os);
      return;
    }
  }
}

void kx_clusterreader::readSubClusterSet(const std::string& line, const Key& key) {
  const std::string_view rest = linescan::valueAfterKey(line, key.name.size());
  int id = 0;
  std::size_t consumed = 0;
  // Accepts 0 to 49.
  if (!configtext::readInt(rest, id, consumed) || id < 0 ||
      id >= kx_clusterparams::kMaxSubClusters) {
    reportInvalid(line);
    return;
  }
  const std::string_view threadsText = rest.substr(linescan::skipBlanks(rest, consumed));
  int threads = 0;
  // "1 ###THREADS###" stores -1 as the thread count of sub-cluster 1, while "1 4" stores 4.
  if (threadsText.find(kThreadsPlaceholderText) != std::string_view::npos) {
    threads = kx_clusterparams::kThreadsPlaceholder;
  } else {
    threads = configtext::leadingInt(threadsText);
  }
  if (threads < 1 && threads != kx_clusterparams::kThreadsPlaceholder) {
    reportInvalid(line);
    return;
  }
  // The first accepted line removes the default entry, and later ones add to the list. Because
  // this comes after the checks, a section with only rejected lines keeps the default. Repeated
  // numbers are not merged; each accepted line adds an entry.
  if (!m_params.isSubClusterSetSeen()) {
    m_params.clearSubClusters();
    m_params.setSubClusterSetSeen(true);
  }
  m_params.addSubCluster(id, threads);
}

}  // namespace tessolin
