// The text rules of a crosslinking search's set-up: the sites a
// modification name ends in, the values a crosslinking method's parameters
// may take, which neutral losses of a crosslinker give a modification of
// their own, and the names and compositions of those modifications.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessolin {
class kx_crosslinking_linkers;
class kx_umod_composition;
class kx_umod_modification;
class kx_umod_neutralloss;
class kx_umod_specificity;
}  // namespace tessolin

namespace korvex {

// Configuration words compare in upper case (ASCII letters only).
std::string asciiUpperCase(std::string text);

// The text between a name's last ")" and the closest "(" before it; empty
// when either is missing.
std::string siteTextOf(const std::string& name);

// The sites of a name: its site text whole when it names a terminus
// ("N-term", "Protein C-term"), else every character of it on its own.
std::vector<std::string> splitLinkerSites(const std::string& name);

// "TRUE", "YES", "1" / "FALSE", "NO", "0" in any case; nothing for any
// other text, blanks included.
std::optional<bool> parseCrossLinkBoolean(const std::string& text);

// A whole number in decimal, "0x" hexadecimal or leading-zero octal, with
// nothing after it, within 32 bits and at least minimum; nothing otherwise.
std::optional<int> parseCrossLinkInteger(const std::string& text, int minimum);

// The name's site text is the modification-file suffix of the
// specificity's group (the sites of its spec_group merged).
bool nameMatchesSpecificityGroup(const std::string& name,
                                 const tessolin::kx_umod_modification& modification,
                                 const tessolin::kx_umod_specificity& specificity);

// The first linker named name decides: the loss is wanted with loopLink set
// or when one of that linker's monolink codes is the loss's code.
bool isWantedNeutralLoss(const std::string& name, const tessolin::kx_umod_neutralloss& loss,
                         const tessolin::kx_crosslinking_linkers* linkers, bool loopLink);

inline constexpr const char* kLoopLinkMarker = "_kxnphxgll";
inline constexpr const char* kMonolinkMarker = "_kxnphxgml";

// The derived base name (the name's first word, the marker and the
// modification's delta less the loss, rounded, in brackets) and full name
// (the base name and the name's site text in parentheses).
std::pair<std::string, std::string> makeLinkerModNames(
    const std::string& name, const tessolin::kx_umod_modification& modification,
    double lossMonoMass, bool loopLink);

// target's delta becomes a less b, element by element (an element only b
// has counts negative), and its title becomes title.
void subtractComposition(const tessolin::kx_umod_composition& a,
                         const tessolin::kx_umod_composition& b, const std::string& title,
                         tessolin::kx_umod_modification& target);

}  // namespace korvex
