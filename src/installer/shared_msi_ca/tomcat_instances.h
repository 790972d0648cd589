// The Tomcat instances registered under HKEY_LOCAL_MACHINE\SOFTWARE\Apache
// Software Foundation\Tomcat (a subkey per Tomcat line, below it one per
// instance, named like its service), the choice among them that the
// package's combo box offers, and the check of the chosen one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace shared_msi_ca {

inline constexpr std::u16string_view kTomcatKey = u"SOFTWARE\\Apache Software Foundation\\Tomcat";

struct TomcatInstance {
  std::u16string subkey;  // LINE\INSTANCE below kTomcatKey
  std::uint64_t version = 0;
};
// By instance name, in code-unit order (letter case counts).
using TomcatInstances = std::map<std::u16string, TomcatInstance>;

// The registered instances at least minVersion whose service may start; the
// higher version where two lines hold one name. Problems are logged and
// skip the entry.
TomcatInstances FindTomcatInstances(std::uint64_t minVersion);

// The highest version below nextUntested, or, when none is below it, the
// highest; among equal versions the first in name order. instances must not
// be empty.
const TomcatInstance& ChooseTomcatInstance(const TomcatInstances& instances,
                                           std::uint64_t nextUntested);

// The bodies of PopulateTomcatComboBox and of CheckTomcatInstance(UI).
void PopulateTomcatComboBoxImpl();
void CheckTomcatInstanceImpl(bool uiMode);

}  // namespace shared_msi_ca
