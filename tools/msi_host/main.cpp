// msi-host FIXTURE [PROPERTY=VALUE ...] ACTION...: runs custom actions from
// a session fixture as the installer would and writes the log to standard
// output. Exit code: the installation's result (0, 1602 or 1603); 1639 for
// a bad command line, 1619 for a fixture that cannot be read.
#include <exception>
#include <iostream>
#include <stdexcept>

#include "msi_host/msi_host.h"

int main(int argc, char** argv) {
  constexpr int kBadCommandLine = 1639;
  constexpr int kFixtureUnreadable = 1619;
  try {
    const auto request =
        korvex::msi_host::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const unsigned result = korvex::msi_host::runInstallation(
        request, [](const std::string& line) { std::cout << line << '\n'; });
    std::cout.flush();
    return static_cast<int>(result);
  } catch (const std::invalid_argument& usage) {
    std::cerr << usage.what() << '\n';
    return kBadCommandLine;
  } catch (const std::exception& error) {
    std::cerr << "msi-host: " << error.what() << '\n';
    return kFixtureUnreadable;
  }
}
