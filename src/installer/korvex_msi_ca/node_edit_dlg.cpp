/*
 * Shows one cluster node in a dialog, checks what the user typed and writes it back into the same
 * node object. OnInitDialog fills the controls from the node, and onCommand routes each control's
 * notification to its handler. OnOK runs the checks in a fixed order; each stores its field as it
 * passes, and the last step derives a missing address or host name from what the earlier ones
 * stored, so that order matters. A check fails by throwing through Refuse, and the shared focus
 * variable then tells OnOK which control to go to.
 */
#include "installer/korvex_msi_ca/node_edit_dlg.h"

#include <locale>

#include "installer/korvex_msi_ca/string_table.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/network_utils.h"

namespace korvexca {

namespace {

namespace platform = korvex::platform;
namespace win32 = korvex::platform::win32;
using platform::ControlKind;

// The characters refused in both paths, in the order message 107 lists them.
constexpr std::u16string_view kRefusedPathCharacters = u" ,*?\"<>|";
// Also what a Linux node's directories may not hold: they are POSIX paths,
// and only what would split the line's fields is refused.
constexpr std::u16string_view kRefusedNameCharacters = u" ,";
constexpr unsigned kAddressRejectFlags =
    msiu::AddrRejectUnspecified | msiu::AddrRejectBroadcast | msiu::AddrRejectMulticast;
constexpr int kNetworkFolder = 0x12;  // CSIDL_NETWORK

// Ids in the string table. Refuse loads the text for an id and throws it as the error the user
// sees.
enum Message {
  kUncEmpty = 105, kNoShare = 106, kRefusedCharacter = 107, kLocalEmpty = 108, kNoDrive = 109,
  kPortRange = 110, kProcessorRange = 111, kHostEmpty = 112, kHostBlanks = 113,
  kAddressEmpty = 114, kAddressFormat = 115, kHostIsAddress = 116, kHostMissing = 117,
  kServerMissing = 118, kAddressBlanks = 119, kBrowseTitle = 120, kServerInvalid = 121,
  kBadLabel = 126, kNotUnc = 127, kUnusableAddress = 128, kNoIPv6 = 130,
  kNotAbsoluteLinuxPath = 132, kLinuxNodeUnnamed = 133,
};

[[noreturn]] void Refuse(int message) {
  throw msiu::MSIError(win32::E_INVALIDARG, LoadResourceString(message));
}
// For messages with one insert. The processor range has two, so CheckNumbers formats and throws
// that one itself.
template <typename Argument>
[[noreturn]] void Refuse(int message, const Argument& argument) {
  throw msiu::MSIError(win32::E_INVALIDARG, FormatResourceString(message, argument));
}

bool HoldsAnyOf(std::u16string_view text, std::u16string_view characters) {
  return text.find_first_of(characters) != std::u16string_view::npos;
}

// Tests only for the two leading backslashes: "\\srv" passes here and is refused later, by
// IsUNCSharePath, for naming no share.
bool IsUncPath(std::u16string_view path) { return path.starts_with(u"\\\\"); }

bool HasDriveLetter(std::u16string_view path) {
  const auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
  return path.size() >= 2 && letter(path[0]) && path[1] == u':';
}

// An address literal a node may use; message 128 or 130 otherwise.
void CheckNodeAddress(std::u16string_view address, msiu::HostType type) {
  // Expects only the IPv4 or IPv6 type: whatever is not IPv4 is handled as IPv6 below.
  if (type == msiu::HostIPv4) {
    if (!msiu::IsValidIPv4Address(address, kAddressRejectFlags)) Refuse(kUnusableAddress, address);
    return;
  }
  // No IPv6 address is accepted; the test only picks the message. One that could otherwise be
  // used, such as fe80::1, gets 130, while the unspecified address :: gets 128.
  if (msiu::IsValidIPv6Address(address, kAddressRejectFlags)) Refuse(kNoIPv6);
  Refuse(kUnusableAddress, address);
}

// A Linux node's directory, on the node or as the master reaches it.
void CheckLinuxPath(std::u16string_view path) {
  // Callers deal with an empty path first, since here it would be refused as not absolute. "opt/a
  // b" breaks both rules and gets the message about the characters, because that test comes first.
  if (HoldsAnyOf(path, kRefusedNameCharacters)) Refuse(kRefusedCharacter, kRefusedNameCharacters);
  if (!path.starts_with(u'/')) Refuse(kNotAbsoluteLinuxPath);
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

// Built on the first call and shared by later dialogs. The host name and address edits are given
// false; OnInitDialog or their check boxes enable them.
const std::vector<platform::ControlTemplate>& NodeEditControls() {
  static const std::vector<platform::ControlTemplate> controls = {
      {NodeEditDlg::kUncPath, ControlKind::Edit},
      {NodeEditDlg::kLocalPath, ControlKind::Edit},
      {NodeEditDlg::kUseHostName, ControlKind::CheckBox},
      {NodeEditDlg::kHostName, ControlKind::Edit, false},
      {NodeEditDlg::kUseIPAddress, ControlKind::CheckBox},
      {NodeEditDlg::kIPAddress, ControlKind::Edit, false},
      {NodeEditDlg::kPort, ControlKind::Edit},
      {NodeEditDlg::kProcessors, ControlKind::Edit},
      {NodeEditDlg::kProcessorsUpDown, ControlKind::UpDown},
      {platform::kDialogOk, ControlKind::Button},
      {platform::kDialogCancel, ControlKind::Button},
      {NodeEditDlg::kBrowse, ControlKind::Button},
  };
  return controls;
}

// The user's locale with the classic number rules: no digit grouping.
std::locale NodeEditLocale() {
  // This constructor copies the user's locale and replaces only its numeric facets, so port 65535
  // is not written as 65,535.
  return std::locale(atlutils::DialogBaseImpl::UserDefaultLocale(), std::locale::classic(),
                     std::locale::numeric);
}

}  // namespace

// Expects a path that names a share, as OnLocalPathFocus ensures. "\\srv\c$\korvex\node1" gives
// "c:\node1", "\\srv\c$" gives "c:\" and "\\srv\data" gives "C:\data".
std::u16string SuggestLocalPath(std::u16string_view path) {
  char16_t drive = u'C';
  std::u16string directory = u"KorvexNode";
  if (path.ends_with(u'\\')) path.remove_suffix(1);
  const std::locale& classic = std::locale::classic();
  std::size_t shareSeparator = std::u16string_view::npos;
  // Starts at 2 to step over the leading backslashes, so the first separator found is the one
  // between server and share: index 5 in "\\srv\c$".
  for (std::size_t i = 2; i < path.size() && shareSeparator == std::u16string_view::npos; ++i)
    if (IsSeparator(path[i])) shareSeparator = i;
  bool driveShare = false;
  if (shareSeparator != std::u16string_view::npos && shareSeparator + 1 < path.size()) {
    const auto first = static_cast<wchar_t>(path[shareSeparator + 1]);
    const bool endsThere = shareSeparator + 2 >= path.size();
    // A drive share is a single letter that ends the path or is followed by punctuation. The "$"
    // of "c$" qualifies and so does a backslash, but the "a" after the "d" of "data" does not.
    if (std::isalpha(first, classic) &&
        (endsThere || std::ispunct(static_cast<wchar_t>(path[shareSeparator + 2]), classic))) {
      drive = path[shareSeparator + 1];
      driveShare = true;
    }
  }
  std::size_t last = path.size();
  while (last > 0 && !IsSeparator(path[last - 1])) --last;
  if (last > 0 && last < path.size()) {
    // When the last segment is the drive share itself, its name is no directory: "c$" must give
    // the drive's root, not "c:\c$".
    const bool shareItself = last - 1 == shareSeparator;
    directory = driveShare && shareItself ? std::u16string() : std::u16string(path.substr(last));
  }
  return std::u16string(1, drive) + u":\\" + directory;
}

// Keeps a pointer, not a copy, so the node must outlive the dialog.
NodeEditDlg::NodeEditDlg(ClusterNode& node)
    : msiu::DialogImpl(IDD, NodeEditControls(), NodeEditLocale()), m_node(&node) {}

void NodeEditDlg::onCommand(int control, int notification) {
  static const CommandEntry<NodeEditDlg> kMessageMap[] = {
      {platform::kDialogOk, platform::BN_CLICKED, &NodeEditDlg::OnOK},
      {platform::kDialogCancel, platform::BN_CLICKED, &NodeEditDlg::OnCancel},
      {kBrowse, platform::BN_CLICKED, &NodeEditDlg::OnBrowse},
      {kUseHostName, platform::BN_CLICKED, &NodeEditDlg::OnUseHostName},
      {kUseIPAddress, platform::BN_CLICKED, &NodeEditDlg::OnUseIPAddress},
      {kLocalPath, platform::EN_SETFOCUS, &NodeEditDlg::OnLocalPathFocus},
  };
  DispatchCommand(kMessageMap, control, notification);
}

void NodeEditDlg::OnInitDialog() {
  SetItemText(kUncPath, m_node->uncPath);
  // The node holds its local path with backslashes; a Linux node's is shown
  // as the node spells it.
  SetItemText(kLocalPath, m_node->IsLinux() ? msiu::ToForwardSlashes(m_node->localPath) : m_node->localPath);
  SetItemInt(kPort, m_node->port);
  SetItemInt(kProcessors, m_node->processors);
  // The range limits the up-down control; a number typed into the edit can still lie outside it,
  // so CheckNumbers tests it again.
  setRange(kProcessorsUpDown, kMinProcessors, kMaxProcessors);
  // An empty value leaves the box clear and its edit disabled, the state that CheckHostName and
  // CheckIPAddress take to mean "not given".
  const auto fill = [this](int box, int edit, const std::u16string& value) {
    if (value.empty()) return;
    setChecked(box, true);
    enable(edit, true);
    SetItemText(edit, value);
  };
  fill(kUseHostName, kHostName, m_node->hostName);
  fill(kUseIPAddress, kIPAddress, m_node->ipAddress);
}

// Only enables or disables the edit. Text left in it while the box is clear is ignored by
// CheckHostName.
void NodeEditDlg::OnUseHostName() { enable(kHostName, isChecked(kUseHostName)); }

void NodeEditDlg::OnUseIPAddress() { enable(kIPAddress, isChecked(kUseIPAddress)); }

void NodeEditDlg::OnBrowse() {
  std::u16string folder;
  if (!msiu::BrowseForFolder(Handle(), folder, LoadResourceString(kBrowseTitle), kNetworkFolder,
                             false))
    return;
  SetItemText(kUncPath, folder);
  // Moving the focus brings EN_SETFOCUS and so OnLocalPathFocus, which suggests a local path for
  // the chosen folder. The UNC path must therefore be set first.
  GotoDlgCtrl(kLocalPath);
}

void NodeEditDlg::OnLocalPathFocus() {
  // The suggestion goes only into an empty box, so a path the user typed or the node already had
  // is never replaced.
  if (!GetItemText(kLocalPath, true).empty()) return;
  const std::u16string uncPath = GetItemText(kUncPath, true);
  if (!msiu::IsUNCSharePath(uncPath)) return;
  SetItemText(kLocalPath, SuggestLocalPath(uncPath));
}

// FillAddressAndHost has to run last, because it reads the path, host name and address that the
// checks stored. With port 70000, for instance, those are already in the node when CheckNumbers
// throws; the focus goes to the port, and the rethrown error skips EndDialog.
void NodeEditDlg::OnOK() {
  int focus = kUncPath;
  try {
    CheckUncPath(focus);
    CheckLocalPath(focus);
    CheckHostName(focus);
    CheckIPAddress(focus);
    CheckNumbers(focus);
    FillAddressAndHost(focus);
  } catch (...) {
    GotoDlgCtrl(focus);
    throw;
  }
  EndDialog(platform::kDialogOk);
}

void NodeEditDlg::CheckUncPath(int& focus) {
  focus = kUncPath;
  const std::u16string path = GetItemText(kUncPath, true);
  if (m_node->IsLinux()) {
    // A Linux node whose installation the master does not reach through a
    // shared folder (one on the master's own computer, or one the lab
    // copies files to) leaves it empty: the engine never needs it.
    if (!path.empty()) CheckLinuxPath(path);
    m_node->uncPath = path;
    return;
  }
  if (path.empty()) Refuse(kUncEmpty);
  if (HoldsAnyOf(path, kRefusedPathCharacters)) Refuse(kRefusedCharacter, kRefusedPathCharacters);
  if (!IsUncPath(path)) Refuse(kNotUnc);
  if (!msiu::IsUNCSharePath(path)) Refuse(kNoShare);
  // Stored before the server is checked, because GetUNCServerName takes the server from the node.
  m_node->uncPath = path;
  const std::u16string server = m_node->GetUNCServerName(false);
  // A server name must exist on the network, while an address is judged by its form alone.
  // Accepted types return from their case; only an invalid one reaches the Refuse after the
  // switch.
  switch (const msiu::HostType type = msiu::GetHostType(server)) {
    case msiu::HostDnsName:
      if (!msiu::HostExists(server)) Refuse(kServerMissing, server);
      return;
    case msiu::HostIPv4:
    case msiu::HostIPv6:
      CheckNodeAddress(server, type);
      return;
    case msiu::HostInvalid:
      break;
  }
  Refuse(kServerInvalid, server);
}

void NodeEditDlg::CheckLocalPath(int& focus) {
  focus = kLocalPath;
  const std::u16string path = GetItemText(kLocalPath, true);
  if (m_node->IsLinux()) {
    if (path.empty()) Refuse(kLocalEmpty);
    CheckLinuxPath(path);
    // "/opt/node1" is stored as "\opt\node1"; OnInitDialog turns it back for display.
    m_node->localPath = msiu::ToBackslashes(path);
    return;
  }
  if (path.empty()) Refuse(kLocalEmpty);
  if (HoldsAnyOf(path, kRefusedPathCharacters)) Refuse(kRefusedCharacter, kRefusedPathCharacters);
  if (!HasDriveLetter(path)) Refuse(kNoDrive);
  m_node->localPath = path;
}

void NodeEditDlg::CheckHostName(int& focus) {
  focus = kUseHostName;
  if (!isChecked(kUseHostName)) {
    // Clearing drops a host name the node had before, so that FillAddressAndHost sees it as not
    // given.
    m_node->hostName.clear();
    return;
  }
  focus = kHostName;
  const std::u16string name = GetItemText(kHostName, true);
  if (name.empty()) Refuse(kHostEmpty);
  if (HoldsAnyOf(name, kRefusedNameCharacters)) Refuse(kHostBlanks);
  const msiu::HostType type = msiu::GetHostType(name);
  // Tested ahead of the general type check so that an address typed as a name gets its own
  // message, not the one about a bad label.
  if (type == msiu::HostIPv4 || type == msiu::HostIPv6) Refuse(kHostIsAddress);
  if (type != msiu::HostDnsName) Refuse(kBadLabel, name);
  // The master reaches a Linux node given an address by that address: its
  // host name only names it in messages, and this computer's name service
  // need not know it (node1 of a cluster on one machine).
  const bool reachedByAddress = m_node->IsLinux() && isChecked(kUseIPAddress);
  // reachedByAddress comes from the check box because CheckIPAddress has not run yet:
  // m_node->ipAddress may still hold the value from before OK.
  if (!reachedByAddress && !msiu::HostExists(name)) Refuse(kHostMissing, name);
  m_node->hostName = name;
}

void NodeEditDlg::CheckIPAddress(int& focus) {
  focus = kUseIPAddress;
  if (!isChecked(kUseIPAddress)) {
    m_node->ipAddress.clear();
    return;
  }
  focus = kIPAddress;
  const std::u16string address = GetItemText(kIPAddress, true);
  if (address.empty()) Refuse(kAddressEmpty);
  if (HoldsAnyOf(address, kRefusedNameCharacters)) Refuse(kAddressBlanks);
  const msiu::HostType type = msiu::GetHostType(address);
  if (type != msiu::HostIPv4 && type != msiu::HostIPv6) Refuse(kAddressFormat, address);
  // Refuses every IPv6 address, so only an IPv4 one is ever stored below.
  CheckNodeAddress(address, type);
  m_node->ipAddress = address;
}

void NodeEditDlg::CheckNumbers(int& focus) {
  focus = kPort;
  const std::int32_t port = GetItemInt(kPort);
  // The range is tested on the 32-bit value before it is narrowed: cast to 16 bits first, 65537
  // would become 1 and pass.
  if (port < 1 || port > 65535) Refuse(kPortRange);
  m_node->port = static_cast<std::uint16_t>(port);
  focus = kProcessors;
  const std::int32_t processors = GetItemInt(kProcessors);
  if (processors < kMinProcessors || processors > kMaxProcessors)
    throw msiu::MSIError(win32::E_INVALIDARG,
                         FormatResourceString(kProcessorRange, kMinProcessors, kMaxProcessors));
  m_node->processors = static_cast<std::uint16_t>(processors);
}

void NodeEditDlg::FillAddressAndHost(int& focus) {
  if (m_node->IsLinux() && m_node->ipAddress.empty() && m_node->hostName.empty()) {
    // A Linux node's directory from the master names no server to fall
    // back on.
    focus = kUseHostName;
    Refuse(kLinuxNodeUnnamed);
  }
  if (m_node->ipAddress.empty()) {
    focus = kUseHostName;
    // The address comes from the user's host name, or else from the UNC path's server. The focus
    // follows the source, so a failed lookup points at the field that supplied the name. A Linux
    // node always has a host name here, as the test above has refused one without.
    std::u16string name = m_node->hostName;
    if (name.empty()) {
      focus = kUncPath;
      name = m_node->GetUNCServerName(false);
    }
    m_node->ipAddress = msiu::ResolveHostAddress(name, msiu::kAddressFamilyIPv4);
    if (msiu::GetHostType(m_node->ipAddress) == msiu::HostIPv6) Refuse(kNoIPv6);
  }
  // A Linux node's path holds no server to take a host name from.
  if (m_node->IsLinux()) return;
  // Only a server that is a name becomes the host name: an address there
  // would be refused by this dialog's own host-name check the next time the
  // node is edited, and the node list writes such a server as the address.
  const std::u16string server = m_node->GetUNCServerName(false);
  if (m_node->hostName.empty() && msiu::GetHostType(server) == msiu::HostDnsName)
    m_node->hostName = server;
}

}  // namespace korvexca
