// Commands derived from the Options section: the after-search commands with
// their check and placeholders, the library-search command line and the
// Percolator options.

#include "kxparser/configfiles/korvexdat/kx_aftersearchcommands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxparser/common/kx_errs.h"
#include "kxparser/configfiles/korvexdat/kx_korvexoptions.h"
#include "kxparser/configfiles/korvexdat/kx_optionsreader.h"

namespace tessolin {
namespace {

// These tests check the three kinds of command text that come out of the Options section:
// after-search slots, the library-search command and the Percolator flags. Slot tests store raw
// text with setRawValue, call validate with an error list, and then read parallel lists in which
// index 0 belongs to slot 1. Other tests feed option lines through kx_optionsreader or use the
// defaults of kx_korvexoptions. Where a command exists both as one string and as an argument list,
// both forms are compared, because only the list keeps a file name with blanks whole.
constexpr int kFormat = 0x621;
constexpr int kNoSuchCommand = 0x622;
constexpr int kLoggingLevel = 0x623;

using Words = std::vector<std::string>;

// Message positions start at 1, so the loop runs from 1 up to and including count().
std::vector<int> numbersOf(const kx_errs& errors) {
  std::vector<int> result;
  for (int i = 1; i <= errors.count(); ++i) result.push_back(errors.numberAt(i));
  return result;
}

// One raw slot text and what must remain of it after validate. A rejected text leaves command and
// label empty, yet the logging level may survive, as in the row that lacks waitfor.
struct SlotCase {
  const char* raw;
  const char* command;  // what slot 1 keeps
  const char* label;
  int waitfor;
  int logging;
  const char* flags;
  int message;  // 0: none
};

class AfterSearchSlot : public testing::TestWithParam<SlotCase> {};

TEST_P(AfterSearchSlot, IsParsedAndChecked) {
  const SlotCase& c = GetParam();
  kx_aftersearchcommands commands;
  commands.setRawValue(1, c.raw);
  // Slot 3 gets a valid command so that the first row's waitfor:3 has something to wait for. Slot
  // 2 stays empty, which is what makes waitfor:2 fail the cross-check.
  commands.setRawValue(3, "waitfor:0,third,prog");
  kx_errs errors;
  commands.validate(errors);
  EXPECT_EQ(commands.commands()[0], c.command);
  EXPECT_EQ(commands.labels()[0], c.label);
  EXPECT_EQ(commands.waitfor()[0], c.waitfor);
  EXPECT_EQ(commands.logging()[0], c.logging);
  EXPECT_EQ(commands.flags()[0], c.flags);
  // The whole list is compared, so slot 3 must draw no message and a bad slot 1 exactly one.
  EXPECT_EQ(numbersOf(errors), c.message ? std::vector<int>{c.message} : std::vector<int>{});
}

// Only the first two commas separate fields: "run.exe a,b" keeps its own comma. Settings other
// than waitfor and logging end up in flags, where the second row also keeps its semicolon. An
// empty label is accepted, an empty command is not. The last row differs from the other failures:
// its command and label stay although the message is drawn, and only waitfor falls back to 0.
INSTANTIATE_TEST_SUITE_P(
    Values, AfterSearchSlot,
    testing::Values(SlotCase{"waitfor:3;logging:2;percolator:1, Step, run.exe a,b", "run.exe a,b",
                             "Step", 3, 2, "percolator:1", 0},
                    SlotCase{"percolator:1; waitfor:0 ,, \"../my bin/x\" -v", "\"../my bin/x\" -v",
                             "", 0, 0, "percolator:1;", 0},
                    SlotCase{"logging:2, Step, run.exe", "", "", 0, 2, "", kFormat},
                    SlotCase{"waitfor:11,a,b", "", "", 0, 0, "", kFormat},
                    SlotCase{"waitfor:0;logging:4,a,b", "", "", 0, 0, "", kLoggingLevel},
                    SlotCase{"waitfor:0,only one comma", "", "", 0, 0, "", kFormat},
                    SlotCase{" ,label,cmd", "", "", 0, 0, "", kFormat},
                    SlotCase{"waitfor:0,label,  ", "", "", 0, 0, "", kFormat},
                    SlotCase{"waitfor:0,label,run \"unclosed", "", "", 0, 0, "", kFormat},
                    SlotCase{"waitfor:2,label,cmd", "cmd", "label", 0, 0, "", kNoSuchCommand}));

TEST(AfterSearchCommands, CrossCheckMessageNamesSlotAndValue) {
  kx_aftersearchcommands commands;
  commands.setRawValue(4, "waitfor:2,l,c");
  kx_errs errors;
  commands.validate(errors);
  EXPECT_EQ(errors.lastText(),
            "ExecAfterSearch_4 has waitfor 2, but no 2 command. Line is waitfor:2,l,c");
  // The raw values reach only as far as the highest slot that was set, here 4, while the parsed
  // lists have ten entries whatever was set.
  EXPECT_EQ(commands.rawValues().size(), 4u);
  EXPECT_EQ(commands.commands().size(), 10u);
}

// Blanks and quotes inside a value never split an argument, and inserted text is not searched
// again: the "%task_id" within the session id stays as it is. An unset task id gives an empty
// argument rather than none, and an unknown name such as %other is left standing.
TEST(AfterSearchCommands, PlaceholdersFillWholeArgumentsOnce) {
  kx_aftersearchcommands::Placeholders values;
  values.resultsFilePath = "../data/2024 01/F001.dat";
  values.percolatorFiles = {"a.pip", "a.target.pop", "a.decoy.pop"};
  values.sessionId = "s \"1\" %task_id";
  EXPECT_EQ(kx_aftersearchcommands::expandCommand(
                "x.exe -i %resultfilepath -o %resultfilepath.out %resultfilename", values),
            (Words{"x.exe", "-i", "../data/2024 01/F001.dat", "-o", "../data/2024 01/F001.dat.out",
                   "F001.dat"}));
  EXPECT_EQ(kx_aftersearchcommands::expandCommand(
                "p %percolator_pip %percolator_target_pop %percolator_decoy_pop", values),
            (Words{"p", "a.pip", "a.target.pop", "a.decoy.pop"}));
  EXPECT_EQ(kx_aftersearchcommands::expandCommand("p --s=%session_id %task_id %other", values),
            (Words{"p", "--s=s \"1\" %task_id", "", "%other"}));
  // Without Percolator files their placeholder stays in the argument unchanged. The file name is
  // also found after a backslash.
  values.percolatorFiles.clear();
  values.resultsFilePath = "C:\\data\\F2.dat";
  EXPECT_EQ(kx_aftersearchcommands::expandCommand("p %percolator_pip %resultfilename", values),
            (Words{"p", "%percolator_pip", "F2.dat"}));
  // A quote that opens in the middle of a word makes the whole command empty, even though the
  // quotes are balanced.
  EXPECT_TRUE(kx_aftersearchcommands::expandCommand("p a\"b\"", values).empty());
}

TEST(AfterSearchCommands, OptionsHandOutCommandsWithTheResultsFileNames) {
  kx_korvexoptions options;
  kx_errs errors;
  kx_optionsreader reader(options, errors, "korvex.dat");
  reader.readLine("CacheDirectory ../cache");
  reader.readLine(
      "ExecAfterSearch_1 waitfor:0;logging:3;percolator:1,Make pip,../bin/kx-createpip.exe -i "
      "%resultfilepath -o %percolator_pip");
  reader.readLine("ExecAfterSearch_2 waitfor:1,Report,report.sh %session_id %task_id");
  reader.finish();
  ASSERT_EQ(errors.count(), 0) << errors.lastText();

  std::string namedFor;
  std::string namedIn;
  const PercolatorFileNamer namer = [&](const std::string& results, const std::string& cache,
                                        const kx_korvexoptions&) {
    namedFor = results;
    namedIn = cache;
    return Words{"f.pip", "f.target.pop", "f.decoy.pop"};
  };
  std::vector<Words> commands;
  Words labels;
  std::vector<int> waitfor;
  std::vector<int> logging;
  Words flags;
  // The return value counts the commands present, 2, whereas the output lists are filled for ten
  // slots, with empty word lists for the unused ones.
  EXPECT_EQ(options.getExecAfterSearchCommand("F1.dat", namer, commands, labels, waitfor, logging,
                                              flags, "sess", ""),
            2);
  EXPECT_EQ(namedFor, "F1.dat");
  EXPECT_EQ(namedIn, "../cache");
  ASSERT_EQ(commands.size(), 10u);
  EXPECT_EQ(commands[0], (Words{"../bin/kx-createpip.exe", "-i", "F1.dat", "-o", "f.pip"}));
  EXPECT_EQ(commands[1], (Words{"report.sh", "sess", ""}));
  EXPECT_TRUE(commands[2].empty());
  EXPECT_EQ(labels[0], "Make pip");
  EXPECT_EQ(waitfor[1], 1);
  EXPECT_EQ(logging[0], 3);
  EXPECT_EQ(flags[0], "percolator:1");
}

class LibrarySearch : public testing::Test {
 protected:
  // The reader and the error list last only for this call; the template stays behind in m_options.
  void setTemplate(const std::string& text) {
    kx_errs errors;
    kx_optionsreader(m_options, errors, "korvex.dat").readLine("LibrarySearch " + text);
  }
  kx_korvexoptions m_options;
};

// With an empty fragment unit both the unit and its value 0.5 become empty words, and their
// separators remain: hence three blanks between "10" and "/LIB".
TEST_F(LibrarySearch, DefaultTemplateLeavesUnusedFragmentWordsEmpty) {
  EXPECT_EQ(m_options.getLibrarySearchCommand("/ZPPM", 10, "", 0.5, "lib.msp", "in.mgf", "out.tsv"),
            "../bin/korvex-libsearch m a P /ZPPM 10   /LIB lib.msp /INP in.mgf "
            "/OUTTAB out.tsv /HITS 10 /MinMF 0 /NumCompared /OutPrecursorMz /OutDeltaPrecursorMz "
            "/OutSpecNum ");
  // Numbers are written with six significant digits, so 1234567 appears as 1.23457e+06.
  EXPECT_NE(m_options.getLibrarySearchCommand("/ZPPM", 1234567, "/Z", 0.05, "l", "i", "o")
                .find(" P /ZPPM 1.23457e+06 /Z 0.05 /LIB l "),
            std::string::npos);
}

// Of the 36 words given, the first 30 are kept. The two precursor columns are added after that
// cut, so they are present even when the template is too long.
TEST_F(LibrarySearch, KeepsThirtyWordsAndAddsTheOutputColumns) {
  std::string words;
  for (int i = 1; i <= 35; ++i) words += "w" + std::to_string(i) + " ";
  setTemplate(words + "$unknown");
  const std::string command = m_options.getLibrarySearchCommand("/Z", 1, "", 0, "l", "i", "o");
  EXPECT_NE(command.find("w30 /OutDeltaPrecursorMz /OutPrecursorMz "), std::string::npos);
  EXPECT_EQ(command.find("w31"), std::string::npos);
  EXPECT_TRUE(command.ends_with("w30 /OutDeltaPrecursorMz /OutPrecursorMz "));
}

// In the list form, words that come out empty or unknown vanish instead of leaving blanks. Only
// /OutDeltaPrecursorMz is added, since the template already names the other column.
TEST_F(LibrarySearch, ArgumentsKeepEachFileNameWhole) {
  setTemplate("prog $libname $iontolerance $inputfile $bogus /OutPrecursorMz");
  EXPECT_EQ(m_options.getLibrarySearchArguments("/Z", 1, "", 0, "my lib.msp", "in put", "o"),
            (Words{"prog", "my lib.msp", "in put", "/OutPrecursorMz", "/OutDeltaPrecursorMz"}));
}

// The option goes together with its value, in the short form -D 14 as well as the long form --doc
// 5. The blanks around it stay, which explains the double and the leading blank.
TEST(PercolatorFlags, DocumentationOptionIsDroppedUnlessBothConditionsHold) {
  kx_korvexoptions options;
  EXPECT_EQ(options.getPercolatorRunFlags(true, true), "-i 10 -D 14 -v 0");
  EXPECT_EQ(options.getPercolatorRunFlags(true, false), "-i 10  -v 0");
  options.setPercolatorExeFlags("--doc 5 -i 10");
  EXPECT_EQ(options.getPercolatorRunFlags(false, true), " -i 10");
  options.setPercolatorExeFlags("-i 10");
  EXPECT_EQ(options.getPercolatorRunFlags(false, false), "-i 10");
}

// The names arrive as pip, target, decoy but are written as pip, decoy, target. The last argument
// must be 2 here for -D to stay; 1 and 0 drop it. With no names or only one, the result is empty
// rather than a partial command.
TEST(PercolatorFlags, FilesFollowTheRunFlags) {
  kx_korvexoptions options;
  const Words files = {"r dir/f.pip", "f.target.pop", "f.decoy.pop"};
  EXPECT_EQ(options.getPercolatorExeFlagsWithFiles(true, files, 2),
            "-i 10 -D 14 -v 0 -j r dir/f.pip -B f.decoy.pop -r f.target.pop");
  EXPECT_EQ(options.getPercolatorExeFlagsWithFiles(true, files, 1),
            "-i 10  -v 0 -j r dir/f.pip -B f.decoy.pop -r f.target.pop");
  EXPECT_EQ(options.getPercolatorExeFlagsWithFiles(true, {}, 1), "");
  EXPECT_EQ(options.getPercolatorExeFlagsWithFiles(true, {"only.pip"}, 1), "");
  EXPECT_EQ(options.getPercolatorExeArgumentsWithFiles(true, files, 0),
            (Words{"-i", "10", "-v", "0", "-j", "r dir/f.pip", "-B", "f.decoy.pop", "-r",
                   "f.target.pop"}));
}

}  // namespace
}  // namespace tessolin
