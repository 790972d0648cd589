/*
 * Turns the command line into an Arguments value or a message saying what is wrong. parseArguments
 * walks the words once, and a table maps each value-taking option to a setter that both stores the
 * value and judges it. Parsing stops at the first problem, and the three file names are checked
 * only after the last word. Setters write before they check ranges, so the arguments are usable
 * only when error is empty and help is false.
 */
#include "percolator/arguments.h"

#include <charconv>
#include <functional>
#include <map>

namespace korvex::percolator {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to its file.
const char* const kUsage =
    "usage: korvex-percolator [-i N] [-F FDR] [-t FDR] [-S SEED] [-v N] [-U] [-Y] [-D N]\n"
    "                         -j INPUT -r TARGET_RESULTS -B DECOY_RESULTS\n"
    "  -j FILE  tab-separated feature file: id, label (1 or -1), scannr, features,\n"
    "           peptide, proteins\n"
    "  -r FILE  results of the target matches\n"
    "  -B FILE  results of the decoy matches\n"
    "  -i N     training iterations (default 10)\n"
    "  -F FDR   q-value cut that selects positive training examples (default 0.01)\n"
    "  -t FDR   q-value cut of the counts reported (default 0.01)\n"
    "  -S SEED  accepted: the splits of spectra into folds come from the spectra's\n"
    "           numbers, so every seed gives the same result\n"
    "  -v N     verbosity on standard error: 0 errors only, 1 the chosen score and its\n"
    "           steadiness, 2 progress (default 2); the chosen score and its steadiness\n"
    "           also go to TARGET_RESULTS.log at every verbosity\n"
    "  -U       results per match (always the case; accepted)\n"
    "  -Y       accepted: q-values always come from the engine's target-decoy counting\n"
    "  -D N     extra description-of-correct features: accepted, none are added\n";

namespace {

// The whole text must be one number in range of its type: "10x", "+5", " 5" and an empty string
// are refused, and so is "-1" for the unsigned seed.
template <typename Number>
bool parseNumber(const std::string& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && at == end;
}

using Setter = std::function<bool(Arguments&, const std::string&)>;

// Takes a pointer to member so that one setter serves the three file options; an empty name is
// refused.
Setter fileName(std::string Arguments::*field) {
  return [field](Arguments& a, const std::string& v) {
    a.*field = v;
    return !v.empty();
  };
}

// Description-of-correct features need calibrated retention times this
// program does not model; the kind is checked and otherwise unused.
bool checkDocKind(Arguments&, const std::string& value) {
  int kind = 0;
  return parseNumber(value, kind) && kind >= 0;
}

// Options that take a value, with what makes the value acceptable.
const std::map<std::string, Setter>& valueOptions() {
  static const std::map<std::string, Setter> options = {
      {"-j", fileName(&Arguments::input)},
      {"-r", fileName(&Arguments::targetResults)},
      {"-B", fileName(&Arguments::decoyResults)},
      {"-i",
       [](Arguments& a, const std::string& v) {
         return parseNumber(v, a.iterations) && a.iterations >= 1 && a.iterations <= 1000;
       }},
      {"-F",
       [](Arguments& a, const std::string& v) {
         // Written as two comparisons that must hold, the test also refuses "nan", which
         // from_chars accepts as a double.
         return parseNumber(v, a.trainFdr) && a.trainFdr > 0.0 && a.trainFdr < 1.0;
       }},
      {"-t",
       [](Arguments& a, const std::string& v) {
         return parseNumber(v, a.testFdr) && a.testFdr > 0.0 && a.testFdr < 1.0;
       }},
      {"-S", [](Arguments& a, const std::string& v) { return parseNumber(v, a.seed); }},
      {"-v",
       [](Arguments& a, const std::string& v) {
         return parseNumber(v, a.verbosity) && a.verbosity >= 0 && a.verbosity <= 5;
       }},
      {"-D", checkDocKind},
      {"--doc", checkDocKind},
  };
  return options;
}

bool isSwitch(const std::string& word) { return word == "-U" || word == "-Y"; }

}  // namespace

ParsedArguments parseArguments(const std::vector<std::string>& words) {
  ParsedArguments parsed;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word == "-h" || word == "--help") {
      parsed.help = true;
      return parsed;
    }
    // Switches take no value, so the next word is read as an option again.
    if (isSwitch(word)) continue;
    const auto option = valueOptions().find(word);
    if (option == valueOptions().end()) {
      parsed.error = "option " + word + " is not supported";
      return parsed;
    }
    if (i + 1 >= words.size()) {
      parsed.error = "option " + word + " needs a value";
      return parsed;
    }
    // The next word is the value whatever it looks like: "-j -r" makes "-r" the input name. A
    // repeated option overwrites the earlier value.
    const std::string& value = words[++i];
    if (!option->second(parsed.arguments, value)) {
      parsed.error = "bad value \"" + value + "\" for option " + word;
      return parsed;
    }
  }
  const Arguments& a = parsed.arguments;
  // The defaults are empty strings, so an empty name here means that its option was never given.
  if (a.input.empty() || a.targetResults.empty() || a.decoyResults.empty()) {
    parsed.error = "-j, -r and -B are required";
  }
  return parsed;
}

}  // namespace korvex::percolator
