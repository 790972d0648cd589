// What a search form offers, read from the installation the engine checks
// a search against: korvex.dat's databases (with whether the monitor has
// them ready), the enzymes, the modifications of the Unimod configuration
// (as the session's user may see them), the instruments of the
// fragmentation rules, the taxonomy choices, the quantitation and
// crosslinking methods, and the peak-list formats the engine reads.
// Nothing is listed that the installation does not define.
#pragma once

#include <string>
#include <vector>

namespace korvex::pages {

class Installation;

struct DatabaseChoice {
  std::string name;
  std::string type;  // "AA", "NA", "SL"
  bool ready = false;
};

struct FormChoices {
  std::vector<DatabaseChoice> databases;
  std::vector<std::string> enzymes;
  std::vector<std::string> modifications;
  std::vector<std::string> instruments;
  std::vector<std::string> taxonomy;
  std::vector<std::string> quantitation;
  std::vector<std::string> crosslinking;
  std::vector<std::string> formats;
  // Configuration files that could not be read, each with why, for a notice
  // on the page.
  std::vector<std::string> problems;
};

// Reads from installation (its configuration already read) as the session
// sessionId's user sees them.
FormChoices readFormChoices(Installation& installation, const std::string& sessionId);

}  // namespace korvex::pages
