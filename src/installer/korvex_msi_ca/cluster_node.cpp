/*
 * Reads the cluster's node list file into ClusterNode objects and writes them back. ReadNodeList
 * takes the file line by line: WideLine decodes and trims, ParseNodeLine checks the shape and
 * builds the node, and a line that fails either step is logged and skipped while reading goes on.
 * WriteNodeList goes the other way, with AddressAndHost filling in a node that has neither address
 * nor host name. Local paths have backslashes in memory and forward slashes in the file, and the
 * two functions convert between them.
 */
#include "installer/korvex_msi_ca/cluster_node.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <locale>
#include <optional>

#include "installer/korvex_msi_ca/string_table.h"
#include "installer/msi_support/custom_action.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/message_box.h"
#include "installer/msi_support/network_utils.h"
#include "pal/pal_code_cvt_utf8.h"
#include "pal/pal_exception.h"
#include "pal/pal_string.h"
#include "platform/installer_session/installer_session.h"
#include "platform/regular_file.h"

namespace korvexca {

namespace {

namespace win32 = korvex::platform::win32;
using korvex::installer_session::INSTALLMESSAGE_INFO;

// The blank belongs to the keyword and the match is case-sensitive, so "Nodes a,b" and "node a,b"
// are both refused.
constexpr std::u16string_view kKeyword = u"Node ";
// The operating systems a node line may name, as the engine spells them.
constexpr std::array<std::u16string_view, 2> kNodeOSes = {ClusterNode::kWindowsOS,
                                                          ClusterNode::kLinuxOS};
// Both the least number of fields a line needs and the index at which the later fields begin.
constexpr std::size_t kFieldCount = 6;
constexpr int kWarningCaption = 122;
constexpr int kCannotOpen = 123;
constexpr int kReadFailed = 124;
constexpr int kLinesSkipped = 125;

void WarnAbout(int textId, const std::u16string& path) {
  msiu::ShowMessageBox(nullptr, FormatResourceString(textId, path),
                       LoadResourceString(kWarningCaption), msiu::MB_ICONWARNING);
}

// The fields after the keyword, split at every comma and trimmed.
std::vector<std::u16string> NodeFields(std::u16string_view rest) {
  std::vector<std::u16string> fields;
  while (true) {
    const auto comma = rest.find(u',');
    // At the last field comma is npos, and substr then takes all that is left. Empty fields are
    // kept so that positions hold: "a,,b" gives "a", "" and "b", and an empty rest gives one empty
    // field.
    fields.push_back(WIDE_CHAR_PAL::trim(rest.substr(0, comma), std::locale()));
    if (comma == std::u16string_view::npos) return fields;
    rest.remove_prefix(comma + 1);
  }
}

std::optional<std::uint16_t> ProcessorCount(std::u16string_view field) {
  try {
    return WIDE_CHAR_PAL::fromString<std::uint16_t>(field, 10, std::locale());
  } catch (const WIDE_CHAR_PAL::Exception&) {
    return std::nullopt;
  }
}

// The node of one trimmed, non-comment line; none after logging why the line
// is unusable.
std::optional<ClusterNode> ParseNodeLine(const std::u16string& line) {
  if (!line.starts_with(kKeyword)) {
    msiu::LogFormat(INSTALLMESSAGE_INFO, u"Unrecognised node line: %s", line);
    return std::nullopt;
  }
  const std::vector<std::u16string> fields = NodeFields(std::u16string_view(line).substr(kKeyword.size()));
  if (fields.size() < kFieldCount) {
    msiu::LogFormat(INSTALLMESSAGE_INFO, u"Incomplete node line: %s", line);
    return std::nullopt;
  }
  const auto os = std::find_if(kNodeOSes.begin(), kNodeOSes.end(), [&](std::u16string_view name) {
    return WIDE_CHAR_PAL::compareNoCase(fields[3], name, std::locale()) == 0;
  });
  if (os == kNodeOSes.end()) {
    msiu::LogFormat(INSTALLMESSAGE_INFO, u"Not a Windows or Linux node: %s", line);
    return std::nullopt;
  }
  ClusterNode node;
  // Takes the spelling from the table, not the line: "linux" is stored as "Linux", which IsLinux
  // needs because it compares exactly.
  node.os = *os;
  try {
    msiu::ParseHostAndPort(fields[0], node.ipAddress, false, node.port, true, 0);
  } catch (const msiu::MSIError& error) {
    // The error is logged and ends here, so a bad address costs only its own line and not the rest
    // of the list.
    msiu::ReportMSIError(error, INSTALLMESSAGE_INFO);
    return std::nullopt;
  }
  node.hostName = fields[1];
  node.localPath = msiu::ToBackslashes(fields[4]);
  node.uncPath = fields[5];
  const auto processors = ProcessorCount(fields[2]);
  if (!processors) {
    msiu::LogFormat(INSTALLMESSAGE_INFO, u"CPU count not a number: %s", line);
    return std::nullopt;
  }
  node.processors = *processors;
  // The size check above keeps this start within the vector. Six fields leave laterFields empty;
  // ten leave the last four in it.
  node.laterFields.assign(fields.begin() + kFieldCount, fields.end());
  return node;
}

// The line as text, or none when it is not in the file's encoding.
std::optional<std::u16string> WideLine(const std::string& raw) {
  try {
    // The file is read in binary and getline removes only the LF, so a CR before it is still in
    // raw when trimming starts.
    return WIDE_CHAR_PAL::fromUtf8(WIDE_CHAR_PAL::trim(std::string_view(raw), std::locale()));
  } catch (const WIDE_CHAR_PAL::Exception&) {
    return std::nullopt;
  }
}

// Field 1 and field 2 of a node's line: a node without address and host name
// names its UNC server in whichever the server is.
std::pair<std::u16string, std::u16string> AddressAndHost(const ClusterNode& node) {
  std::u16string address = node.ipAddress;
  std::u16string host = node.hostName;
  // A node that has either one is written as it stands; the UNC path is consulted only when both
  // are missing. With "\\nodeb\share" the server nodeb becomes the host name and the address stays
  // empty.
  if (address.empty() && host.empty()) {
    // Passing true makes a path that is not UNC yield an empty name instead of an exception, which
    // would stop the writer partway through the file.
    const std::u16string server = node.GetUNCServerName(true);
    switch (msiu::GetHostType(server)) {
      case msiu::HostIPv4:
      case msiu::HostIPv6:
        address = server;
        break;
      case msiu::HostDnsName:
        host = server;
        break;
      case msiu::HostInvalid:
        break;
    }
  }
  return {msiu::FormatHostPort(address, node.port, 0), host};
}

}  // namespace

std::u16string ClusterNode::GetUNCServerName(bool optional) const {
  return msiu::GetUNCServerName(uncPath, optional);
}

bool ReadNodeList(const std::u16string& path, std::vector<ClusterNode>& nodes) {
  // Cleared before opening, so a file that cannot be opened leaves an empty list and not the
  // caller's old nodes.
  nodes.clear();
  korvex::platform::RegularFileInput in(WIDE_CHAR_PAL::toUtf8(path), std::ios::binary);
  if (!in) {
    WarnAbout(kCannotOpen, path);
    return false;
  }
  bool allUsable = true;
  std::string raw;
  while (std::getline(in, raw)) {
    const auto line = WideLine(raw);
    if (!line) {
      // The line could not be converted to text, so the log gets a fixed phrase in its place.
      msiu::LogFormat(INSTALLMESSAGE_INFO, u"Unrecognised node line: %s",
                      u"(not UTF-8 text)");
      allUsable = false;
      continue;
    }
    // Blank and comment lines do not count as unusable, but they are not kept either, so a list
    // that is read and written again loses them. The empty test must come first, as front needs a
    // character.
    if (line->empty() || line->front() == u'#') continue;
    if (auto node = ParseNodeLine(*line)) {
      nodes.push_back(std::move(*node));
    } else {
      allUsable = false;
    }
  }
  // The loop ends both at the end of the file and on a read error; only the first sets eof. After
  // an error the nodes read so far stay in the vector, though the result is false.
  if (!in.eof()) {
    WarnAbout(kReadFailed, path);
    return false;
  }
  // Shown once after the loop, however many lines were skipped.
  if (!allUsable) WarnAbout(kLinesSkipped, path);
  return allUsable;
}

void WriteNodeList(const std::u16string& path, const std::vector<ClusterNode>& nodes) {
  korvex::platform::RegularFileOutput out(WIDE_CHAR_PAL::toUtf8(path),
                                          std::ios::binary | std::ios::trunc);
  // The classic locale writes numbers without digit grouping. A global locale that wrote 1200
  // processors as "1,200" would add a comma and shift the fields after it.
  out.imbue(std::locale::classic());
  for (const ClusterNode& node : nodes) {
    const auto [address, host] = AddressAndHost(node);
    out << "Node " << WIDE_CHAR_PAL::toUtf8(address) << ',' << WIDE_CHAR_PAL::toUtf8(host) << ','
        << node.processors << ',' << WIDE_CHAR_PAL::toUtf8(node.os) << ','
        << WIDE_CHAR_PAL::toUtf8(msiu::ToForwardSlashes(node.localPath))
        << ',' << WIDE_CHAR_PAL::toUtf8(node.uncPath);
    // Goes back in the order read, right after the sixth field, so the positions match the line
    // the node came from.
    for (const std::u16string& field : node.laterFields) out << ',' << WIDE_CHAR_PAL::toUtf8(field);
    out << '\n';
    out.flush();
  }
  // A failed stream stays failed, so this one test covers the opening and every line. The flush
  // after each node has already brought pending write errors to light.
  if (!out) msiu::ThrowMSIError(win32::E_FAIL, u"Failed to write node list to: %s", path);
}

}  // namespace korvexca
