#include "nph_korvex/output/proteins_section.h"

#include <cstdio>

#include "nph_korvex/output/counted_file.h"
#include "nph_korvex/output/outfile.h"

namespace korvex {

std::string quotedText(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + '"';
}

std::string proteinDescriptionText(const std::string& description) {
  return quotedText(description.substr(0, description.find_first_of("\x01\n\r")));
}

void writeProteinsSection(COutfile& outfile, CountedFile& file, ProteinDescriptionSource& source,
                          int databaseCount) {
  int current = -1;
  bool currentUsable = false;
  for (const auto& [key, entry] : outfile.proteins().entries()) {
    const auto [database, index] = key;
    if (!entry.fromPeptide || database < 0 || database >= databaseCount) continue;
    if (database != current) {
      current = database;
      currentUsable = source.selectDatabase(database);
    }
    if (!currentUsable) continue;
    const std::optional<std::string> title = source.description(database, index, entry.frame);
    std::string description;
    if (title) {
      description = proteinDescriptionText(*title);
    } else if (!outfile.descriptions()) {
      // A split-by-query node: the master fills descriptions in by index.
      description = std::to_string(index);
    }
    const std::string accession = quotedText(entry.accession);
    char prefix[24] = "";
    if (databaseCount > 1 && database > 0)
      std::snprintf(prefix, sizeof prefix, "%02d::", database + 1);
    file.print(1, "%s%s=%.2f,%s\n", prefix, accession.c_str(), entry.mass, description.c_str());
    if (!outfile.taxonomyFound()) continue;
    const ProteinDescriptionSource::Taxonomy taxonomy = source.taxonomy(database, index);
    if (taxonomy.ids.empty()) continue;
    file.print(0, "%s%s_tax=%d", prefix, accession.c_str(), taxonomy.ids[0]);
    for (std::size_t i = 1; i < taxonomy.ids.size() && i < taxonomy.names.size(); ++i) {
      file.print(0, ":\"%s\",%d", taxonomy.names[i].c_str(), taxonomy.ids[i]);
    }
    file.print(1, "\n");
  }
}

}  // namespace korvex
