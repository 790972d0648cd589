// The chosen Tomcat instance's service during the installation, through
// temporary rows the installer's own actions carry out: ServiceControl rows
// that stop it and start it again, and a Registry row that puts the
// product's folders on the Java library path in the service wrapper's
// "Options" (the value of HKLM\SOFTWARE\Apache Software Foundation\Procrun
// 2.0\SERVICE\Parameters\Java).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shared_msi_ca {

// The options with libraryPath on -Djava.library.path: put first on the
// existing entry's path (";" before what it held), or a new entry last.
// False when the entry already holds it, at its end or before a ";".
bool AddJavaLibraryPath(std::vector<std::u16string>& options, std::u16string_view libraryPath);

// The bodies of SchedTomcatSvcCtl and UpdateTomcatSvcParams.
void SchedTomcatSvcCtlImpl();
void UpdateTomcatSvcParamsImpl();

}  // namespace shared_msi_ca
