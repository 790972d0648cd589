/*
 * Shows the caller's nodes as rows of a list box and lets the user add, edit and delete them. The
 * vector is the only state: after each change RefreshList rebuilds the rows from it, so row i
 * always stands for element i, and the handlers use the selected row as an index. Add and Edit
 * hand a separate ClusterNode to NodeEditDlg and store it only when that dialog ends with OK.
 * Uniqueness is checked across the whole list when this dialog's own OK is pressed, not at each
 * change.
 */
#include "installer/korvex_msi_ca/node_list_dlg.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "installer/korvex_msi_ca/node_edit_dlg.h"
#include "installer/korvex_msi_ca/string_table.h"
#include "installer/msi_support/file_utils.h"
#include "installer/msi_support/msi_error.h"
#include "installer/msi_support/network_utils.h"

namespace korvexca {

namespace {

namespace platform = korvex::platform;
namespace win32 = korvex::platform::win32;
using platform::ControlKind;

constexpr int kNotUnique = 129;
constexpr int kNoNodes = 131;
constexpr std::u16string_view kEllipsis = u"...";

// Edit and Delete are given false, as no row is selected at the start; EnableRowButtons turns them
// on.
const std::vector<platform::ControlTemplate>& NodeListControls() {
  static const std::vector<platform::ControlTemplate> controls = {
      {NodeListDlg::kNodeList, ControlKind::ListBox},
      {NodeListDlg::kAdd, ControlKind::Button},
      {NodeListDlg::kEdit, ControlKind::Button, false},
      {NodeListDlg::kDelete, ControlKind::Button, false},
      {platform::kDialogOk, ControlKind::Button},
      {platform::kDialogCancel, ControlKind::Button},
  };
  return controls;
}

std::u16string Decimal(unsigned value) {
  // The digits are plain ASCII, so copying them char by char into UTF-16 is exact.
  const std::string digits = std::to_string(value);  // no grouping, as the classic locale
  return std::u16string(digits.begin(), digits.end());
}

// Throws message 129 for a text already in the set; empty texts are not
// compared.
void CheckUnique(std::set<std::u16string>& seen, const std::u16string& text) {
  if (text.empty()) return;
  // insert both looks up and records the text; second is false when it was already there.
  if (!seen.insert(text).second)
    throw msiu::MSIError(win32::E_INVALIDARG, FormatResourceString(kNotUnique, text));
}

}  // namespace

NodeListDlg::NodeListDlg(std::vector<ClusterNode>& nodes)
    : msiu::DialogImpl(IDD, NodeListControls()), m_nodes(&nodes) {}

void NodeListDlg::onCommand(int control, int notification) {
  static const CommandEntry<NodeListDlg> kMessageMap[] = {
      {platform::kDialogOk, platform::BN_CLICKED, &NodeListDlg::OnOK},
      {platform::kDialogCancel, platform::BN_CLICKED, &NodeListDlg::OnCancel},
      {kNodeList, platform::LBN_SELCHANGE, &NodeListDlg::OnSelChange},
      {kAdd, platform::BN_CLICKED, &NodeListDlg::OnAdd},
      {kEdit, platform::BN_CLICKED, &NodeListDlg::OnEdit},
      {kDelete, platform::BN_CLICKED, &NodeListDlg::OnDelete},
  };
  DispatchCommand(kMessageMap, control, notification);
}

void NodeListDlg::OnInitDialog() { RefreshList(); }

// Rebuilds the rows in the vector's order, which keeps row numbers valid as indexes. The old rows
// go, so callers select a row again afterwards.
void NodeListDlg::RefreshList() {
  enable(kNodeList, true);
  resetRows(kNodeList);
  setTabStops(kNodeList, std::vector<int>(kTabStops.begin(), kTabStops.end()));
  for (const ClusterNode& node : *m_nodes) addRow(kNodeList, RowText(node));
}

std::u16string NodeListDlg::RowText(const ClusterNode& node) const {
  std::u16string address = node.ipAddress;
  if (address.empty()) {
    address = node.hostName.empty() ? node.GetUNCServerName(true) : node.hostName;
  } else if (!node.hostName.empty()) {
    address += u" (" + node.hostName + u")";
  }
  // A Linux node's local path as the node spells it.
  const std::u16string localPath = node.IsLinux() ? msiu::ToForwardSlashes(node.localPath) : node.localPath;
  const std::u16string fields[] = {address, Decimal(node.port), Decimal(node.processors),
                                   node.uncPath, localPath};
  std::u16string row;
  for (int column = 0; column < 5; ++column) {
    // The tabs line the fields up with the stops set in RefreshList. Each field is cut to its
    // column, since a longer one would run past its stop.
    if (column > 0) row += u'\t';
    row += FitColumnText(fields[column], column);
  }
  return row;
}

std::u16string NodeListDlg::FitColumnText(const std::u16string& text, int column) const {
  if (text.empty()) return text;
  // The column's width less a gap of 4 units: column 0 gets 132 and column 1 gets 164 - 136 - 4 =
  // 24. mapDialogRect turns this into the pixels that textExtent is compared with.
  int units = kTabStops[column] - (column > 0 ? kTabStops[column - 1] : 0) - 4;
  if (units < 1) units = 0;
  int width = mapDialogRect({0, 0, units, 8}).right;
  int extent = textExtent(text);
  if (extent <= width) return text;
  const int ellipsis = textExtent(kEllipsis);
  // Dividing by 2.0 keeps the half: with a width of 19, an ellipsis of 9 still fits the rule, as 9
  // < 9.5. Because the ellipsis is under half the width, the width stays positive after the
  // subtraction.
  const bool withEllipsis = ellipsis < width / 2.0;
  if (withEllipsis) width -= ellipsis;
  std::u16string cut = text;
  // Estimates the length from the average character width, then measures again. With 50
  // characters, an extent of 300 and a width of 100, the average is 6 and 16 characters are kept;
  // should those measure 110, the average is 7 and 14 are kept. The bound of size - 1 makes each
  // pass shorten the text, so the loop ends, and the minimum average of 1 prevents a division by
  // zero.
  while (extent > width && !cut.empty()) {
    const int average = std::max(1, static_cast<int>(std::lround(
                                        static_cast<double>(extent) / static_cast<double>(cut.size()))));
    const std::size_t keep = std::min<std::size_t>(width / average, cut.size() - 1);
    cut.resize(keep);
    extent = textExtent(cut);
  }
  if (withEllipsis) cut += kEllipsis;
  return cut;
}

int NodeListDlg::SelectedRow() const {
  const int row = selection(kNodeList);
  // A negative row means that nothing is selected; throwing keeps it from being used as an index
  // into the vector.
  if (row < 0) throw msiu::ComError(win32::E_FAIL);
  return row;
}

void NodeListDlg::SelectRow(int row) {
  if (!setSelection(kNodeList, row)) throw msiu::ComError(win32::E_FAIL);
}

void NodeListDlg::EnableRowButtons(bool enabled) {
  enable(kEdit, enabled);
  enable(kDelete, enabled);
}

void NodeListDlg::OnSelChange() { EnableRowButtons(true); }

void NodeListDlg::OnAdd() {
  ClusterNode node;
  // A new node starts with the port and processor count of the last one in the list.
  if (!m_nodes->empty()) {
    node.port = m_nodes->back().port;
    node.processors = m_nodes->back().processors;
  }
  NodeEditDlg editor(node);
  if (editor.DoModal(Handle()) != platform::kDialogOk) return;
  m_nodes->push_back(node);
  RefreshList();
  // Must follow RefreshList, since the new row does not exist before it.
  SelectRow(static_cast<int>(m_nodes->size()) - 1);
  EnableRowButtons(true);
}

void NodeListDlg::OnEdit() {
  const int row = SelectedRow();
  // The node dialog stores each field as it passes its check, so a cancelled edit can leave its
  // node half changed. Working on a copy keeps that out of the list.
  ClusterNode copy = (*m_nodes)[row];
  NodeEditDlg editor(copy);
  if (editor.DoModal(Handle()) != platform::kDialogOk) return;
  (*m_nodes)[row] = copy;
  RefreshList();
  SelectRow(row);
}

void NodeListDlg::OnDelete() {
  const int row = SelectedRow();
  m_nodes->erase(m_nodes->begin() + row);
  RefreshList();
  // Without this return, an empty list would ask for row min(row, -1) = -1.
  if (m_nodes->empty()) {
    EnableRowButtons(false);
    return;
  }
  // Selects the node that moved into the deleted one's place, or the new last one: deleting row 2
  // of three selects min(2, 1) = 1.
  SelectRow(std::min(row, static_cast<int>(m_nodes->size()) - 1));
}

void NodeListDlg::OnOK() {
  if (m_nodes->empty())
    throw msiu::MSIError(win32::E_INVALIDARG, LoadResourceString(kNoNodes));
  std::set<std::u16string> uncPaths, addresses, hostNames;
  for (const ClusterNode& node : *m_nodes) {
    CheckUnique(uncPaths, node.uncPath);
    // Several nodes may share a computer, each with a starter on its own
    // port: the engine tells nodes apart by address, or name, and port.
    if (!node.ipAddress.empty()) CheckUnique(addresses, msiu::FormatHostPort(node.ipAddress, node.port, 0));
    // Emptiness is tested before the port is added: CheckUnique skips only empty texts, and with a
    // port in them nodes without a host name could be taken for duplicates.
    if (!node.hostName.empty())
      CheckUnique(hostNames, msiu::FormatHostPort(node.hostName, node.port, 0));
  }
  EndDialog(platform::kDialogOk);
}

}  // namespace korvexca
