// The links of a crosslinking search's peptide matches, as the results file
// states them: a loop link's two sites on one peptide
// (q1_p1_looplinked_sites=9:11 in a peptides section; _1 and _2 for the two
// peptides of a crosslink_peptides match), the linked sites of a
// crosslinked pair (q1_p1_linked_sites=1:0:5,2:3:5) and the monolink texts.
// Sites are slot indexes of the peptide's modification string: 0 the
// N-terminus, 1 to L the residues, L + 1 the C-terminus.
//
// Borrows the reader. A line that cannot be read gives a numbered message
// in the reader's list (7682 linked sites, 7683 loop links) and false; an
// absent line is no link: true with nothing read.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace tessolin {

class kx_korvexresfile;

struct kx_loop_link {
  int opening = 0;
  int closing = 0;
  bool operator==(const kx_loop_link&) const = default;
};

struct kx_linked_site {
  // -1 when the writer could not tell the site ("uninitialised").
  int site = -1;
  // The site's modification code character.
  char code = '0';
  bool operator==(const kx_linked_site&) const = default;
};

class kx_resfilelinks {
 public:
  kx_resfilelinks(kx_korvexresfile& file, int section, int query, int rank);

  // peptide 0: a match of one peptide; 1 or 2: that peptide of a
  // crosslinked pair.
  bool getLoopLinks(int peptide, std::vector<kx_loop_link>& links);
  // Both peptides' linked sites of a crosslinked pair.
  bool getLinkedSites(std::array<kx_linked_site, 2>& sites);
  // The monolink text: per slot "0" or the linker's neutral-loss index; ""
  // when the match has no crosslinker-derived modification.
  std::string getMonolinks(int peptide);

 private:
  std::string key(const char* name, int peptide) const;

  kx_korvexresfile& m_file;
  int m_section;
  int m_query;
  int m_rank;
};

}  // namespace tessolin
