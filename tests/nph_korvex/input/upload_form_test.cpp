/*
 * Feeds hand-written multipart bodies to CUploadForm and checks what comes out. A body is written
 * to a file, opened as a CFileUploadStream and passed to StoreUploadFile; the tests then compare
 * the entries in the shared search data, the bytes copied to the ".tmp" file beside the base name,
 * and the numbers of the recorded messages. The fixture's form, recorder and search data serve
 * several uploads within one test, so an upload has to replace what the one before it left, while
 * recorded messages pile up until clear() is called.
 */
#include "nph_korvex/input/upload_form.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fake_input_context.h"
#include "multipart_form_text.h"
#include "nph_korvex/params/search_data.h"
#include "nph_korvex/params/search_message_recorder.h"
#include "support/temp_dir.h"
#include "support/test_data.h"
#include "tessolin/io/upload_stream.h"

namespace korvex {
namespace {

using test::formField;
using test::kFormContentType;
using test::kFormEnd;

// The boundary is written out as --xyzzy, so it has to agree with kFormContentType. The CR LF
// added after the content turns up in the copy as well, which is why the expected copies often
// read content + "\r\n".
std::string filePart(const std::string& fileName, const std::string& content) {
  return "--xyzzy\r\nContent-Disposition: form-data; name=\"FILE\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n";
}

struct Entry {
  std::string name;
  std::string value;
  // True for parameters read from the head of an uploaded file or of the QUE text. The default
  // lets the expected lists name plain form fields with two values only.
  bool fromFile = false;
  bool operator==(const Entry&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Entry's namespace;
// without it a failed comparison would not show the entries in this readable form.
void PrintTo(const Entry& e, std::ostream* os) {
  *os << e.name << "=" << e.value << (e.fromFile ? " (file)" : "");
}

class UploadFormTest : public ::testing::Test {
 protected:
  // The search data is reached through a function and not owned by the fixture, so instrument
  // names from an earlier test would otherwise still be there when a test compares the whole list.
  void SetUp() override {
    m_context.env["CONTENT_TYPE"] = kFormContentType;
    getSearchData().instrumentNames.clear();
  }

  // With requireSearchData set, a form that brings no search input fails with message 72. Tests
  // whose body holds plain fields only therefore pass false. Calls within one test write to the
  // same body file and the same base name.
  bool upload(const std::string& body, bool requireSearchData = true) {
    const std::filesystem::path path = m_dir / "body";
    test::writeFile(path, body);
    m_stream = std::make_unique<tessolin::CFileUploadStream>(nullptr, false, false);
    // An EXPECT and not an ASSERT, since GoogleTest's fatal assertions return without a value and
    // cannot be used in a function that returns bool.
    EXPECT_TRUE(m_stream->openFile(path.c_str(), "rb", true));
    return m_form.StoreUploadFile(base(), true, m_stream.get(), requireSearchData, nullptr);
  }

  std::string base() const { return (m_dir / "F000001.dat").string(); }
  // A missing file gives "(none)" and an empty one gives "", so a test can tell "never created"
  // from "created, nothing copied".
  std::string temporary() const {
    const std::filesystem::path path = base() + ".tmp";
    return std::filesystem::exists(path) ? test::readFile(path) : std::string("(none)");
  }

  static std::vector<Entry> entries() {
    std::vector<Entry> result;
    const SearchData& data = getSearchData();
    // The count is kept apart from the vector, so each reading of the entries also checks that the
    // two agree.
    EXPECT_EQ(data.entryCount, static_cast<int>(data.entries.size()));
    for (const FormEntry& e : data.entries) result.push_back({e.name, e.value, e.fromFile});
    return result;
  }

  // Members are destroyed in reverse order: the stream and the form go before the directory that
  // holds their files, and the form goes before the context it points to. Keep this order when
  // adding members.
  test::TempDir m_dir;
  test::FakeInputContext m_context;
  test::SearchMessageRecorder m_recorder;
  CUploadForm m_form{&m_context};
  std::unique_ptr<tessolin::CFileUploadStream> m_stream;
};

// The boundary is the parameter with "--" put in front. When CONTENT_TYPE and the first line
// disagree, the first line wins with warning 56 and the upload goes on; when no usable boundary is
// found, message 55 ends it.
TEST_F(UploadFormTest, TheBoundaryComesFromContentTypeOrTheFirstLine) {
  // With the two dashes in front this makes 256 characters, which is refused. The case without
  // CONTENT_TYPE reaches the same length through the first line.
  const std::string longParameter(254, 'b');
  const struct {
    const char* name;
    // No value means that the variable is not set, and the first line of the data then supplies
    // the boundary. A variable that is set but has no boundary parameter is a failure, even though
    // the first line would do.
    std::optional<std::string> contentType;
    std::string firstLine;
    bool ok;
    std::string boundary;
    std::vector<int> messages;
  } kCases[] = {
      {"plain", kFormContentType, "--xyzzy", true, "--xyzzy", {}},
      {"quoted", "multipart/form-data; boundary=\"xyzzy\"", "--xyzzy", true, "--xyzzy", {}},
      {"quoted loses only its ends",
       "multipart/form-data; boundary=\"x\"y\"",
       "--x\"y",
       true,
       "--x\"y",
       {}},
      {"trailing spaces", "multipart/form-data; boundary=xyzzy  ", "--xyzzy", true, "--xyzzy", {}},
      {"the last one", "a; boundary=aaa; boundary=xyzzy", "--xyzzy", true, "--xyzzy", {}},
      {"none in CONTENT_TYPE", "multipart/form-data", "--xyzzy", false, "", {55}},
      {"too long",
       "multipart/form-data; boundary=" + longParameter,
       "--" + longParameter,
       false,
       "",
       {55}},
      {"data disagree", "multipart/form-data; boundary=other", "--xyzzy", true, "--xyzzy", {56}},
      {"no CONTENT_TYPE", std::nullopt, "--xyzzy \t", true, "--xyzzy", {}},
      {"first line too long", std::nullopt, "--" + std::string(254, 'c'), false, "", {55}},
      {"first line blank", std::nullopt, " \t", false, "", {55}},
  };
  for (const auto& c : kCases) {
    m_recorder.clear();
    if (c.contentType) {
      m_context.env["CONTENT_TYPE"] = *c.contentType;
    } else {
      // Without the erase, the value of an earlier case would still be in the environment and the
      // first line would not be the source.
      m_context.env.erase("CONTENT_TYPE");
    }
    // The end line is built from the expected boundary and not from the first line. For the first
    // line "--xyzzy \t" the body ends with "--xyzzy--", which is only found if the trailing blanks
    // were taken off.
    const std::string body = c.firstLine +
                             "\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\n1\r\n" +
                             c.boundary + "--\r\n";
    EXPECT_EQ(upload(body, false), c.ok) << c.name;
    EXPECT_EQ(m_recorder.numbers(), c.messages) << c.name;
    if (c.ok) {
      EXPECT_EQ(m_form.boundary, c.boundary) << c.name;
      EXPECT_EQ(m_form.boundaryFromEnvironment, c.contentType.has_value()) << c.name;
      EXPECT_EQ(entries(), (std::vector<Entry>{{"A", "1"}})) << c.name;
    }
  }
  m_recorder.clear();
  m_context.env["CONTENT_TYPE"] = "multipart/form-data";
  upload(formField("A", "1") + kFormEnd, false);
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  // Message 55 carries the whole CONTENT_TYPE value.
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"multipart/form-data"}));
  m_recorder.clear();
  m_context.env["CONTENT_TYPE"] = "multipart/form-data; boundary=other";
  upload(formField("A", "1") + kFormEnd, false);
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  // The boundary found in the data comes first and the one from CONTENT_TYPE second, both with
  // their dashes.
  EXPECT_EQ(m_recorder.messages[0].args, (std::vector<std::string>{"--xyzzy", "--other"}));
}

TEST_F(UploadFormTest, FieldsBecomeEntriesUpToTheClosingBoundary) {
  // COM loses its trailing space and line ends, while the tab after TOL's value stays. The
  // lower-case "file" is an ordinary field, so part names are matched by case. LATE stands behind
  // the closing boundary and must leave no entry.
  const std::string body = formField("COM", "My search \r\n\r\n") +
                           formField("file", "not a file part") + formField("TOL", "1.5\t") +
                           formField("INTERMEDIATE", "old/F1.dat") + kFormEnd +
                           formField("LATE", "after the end");
  EXPECT_TRUE(upload(body, false));
  EXPECT_TRUE(m_recorder.messages.empty());
  EXPECT_EQ(entries(), (std::vector<Entry>{{"COM", "My search"},
                                           {"file", "not a file part"},
                                           {"TOL", "1.5\t"},
                                           {"INTERMEDIATE", "old/F1.dat"}}));
  // INTERMEDIATE has two effects: it stays an entry like other fields and also sets the form's
  // intermediateFile.
  EXPECT_EQ(m_form.intermediateFile, "old/F1.dat");
  // Without an uploaded file the list still has one element, an empty name.
  EXPECT_EQ(m_form.inputFiles, (std::vector<std::string>{""}));
}

// Each body has to fail with exactly one message. Number 72 stands for two of them: a field whose
// text runs to the end of the data, and a well-formed form without search input.
TEST_F(UploadFormTest, BrokenBodiesStopWithTheirMessages) {
  const struct {
    const char* name;
    std::string body;
    int message;
  } kCases[] = {
      {"no name=", "--xyzzy\r\nContent-Disposition: form-data\r\n\r\n1\r\n" + kFormEnd, 57},
      {"no boundary after a field", formField("COM", "text that never ends"), 72},
      {"binary after a field",
       "--xyzzy\r\nContent-Disposition: form-data; name=\"COM\"\r\n\r\nab\x01\x02zz", 259},
      {"no search input", formField("COM", "x") + kFormEnd, 72},
  };
  for (const auto& c : kCases) {
    m_recorder.clear();
    EXPECT_FALSE(upload(c.body)) << c.name;
    ASSERT_EQ(m_recorder.numbers(), std::vector<int>{c.message}) << c.name;
  }
  m_recorder.clear();
  upload(
      "--xyzzy\r\nContent-Disposition: form-data\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\n"
      "line 6\r\n");
  ASSERT_EQ(m_recorder.messages.size(), 1u);
  EXPECT_EQ(m_recorder.messages[0].args[0],
            "--xyzzy\r\nContent-Disposition: form-data\r\nline 2\r\nline 3\r\nline 4\r\n");
}

TEST_F(UploadFormTest, AnUploadedFileIsCopiedByteForByte) {
  // Holds what a line-based copy could spoil: a bare LF, an empty line, and "--xyz", which starts
  // like the boundary but breaks off. PEPMASS comes after BEGIN IONS and so must not become an
  // entry.
  const std::string content =
      "BEGIN IONS\r\nPEPMASS=500.5\r\n100.1 20\n\r\n\r-x--xyz\r\nEND IONS\r\n";
  EXPECT_TRUE(upload(formField("COM", "x") + filePart("x.mgf", content) + kFormEnd));
  EXPECT_TRUE(m_recorder.messages.empty());
  EXPECT_EQ(temporary(), content + "\r\n");
  EXPECT_EQ(entries(), (std::vector<Entry>{{"COM", "x"}, {"FILE", "x.mgf"}}));
  EXPECT_EQ(m_form.fileName, "x.mgf");
  EXPECT_TRUE(m_form.fileSeen);
  EXPECT_EQ(m_form.inputFiles, (std::vector<std::string>{base() + ".tmp"}));
  // A null pointer shows that the form has let go of its temporary file by the time
  // StoreUploadFile returns.
  EXPECT_EQ(m_form.tempFile, nullptr);
}

// Larger than the stream's buffer: the copy crosses refills intact. The
// body is read from memory and the copy kept in shared memory where there
// is some, so that the test does not wait on the disk.
TEST_F(UploadFormTest, AFileLargerThanTheStreamBufferIsCopiedWhole) {
  constexpr std::size_t kSize = 10u * 1024 * 1024 + 400000;
  std::string content;
  // The loop stops at the first line that reaches kSize, so the text can run over by less than one
  // line; 64 bytes, the size of the line buffer, cover that.
  content.reserve(kSize + 64);
  char line[64];
  for (int i = 0; content.size() < kSize; ++i) {
    // The order in which the two arguments are evaluated does not matter: the first is only the
    // buffer's address, and snprintf has filled the buffer before append reads it. The running
    // number i makes each line different, so a lost or repeated stretch shows.
    content.append(line, static_cast<std::size_t>(
                             std::snprintf(line, sizeof line, "%d.25 %d\r\n", 100 + i % 1000, i)));
  }
  std::string body = filePart("big.mgf", "");
  body.reserve(kSize + 1000);
  // An empty file part ends with its own CR LF. Inserting two bytes before the end puts the
  // content between the headers' empty line and that CR LF, without building a second string of
  // ten megabytes.
  body.insert(body.size() - 2, content);
  body += formField("COM", "after") + kFormEnd;
  std::filesystem::path directory = m_dir.path();
  char shared[] = "/dev/shm/korvex-input-XXXXXX";
  // mkdtemp is only called when /dev/shm exists, and it writes the final name into the array
  // itself. If either step fails, the fixture's directory is used.
  const bool inMemory = std::filesystem::is_directory("/dev/shm") && mkdtemp(shared) != nullptr;
  if (inMemory) directory = shared;
  const std::string baseName = (directory / "F2.dat").string();

  // The stream reads straight from the string's storage, so body must stay unchanged and alive
  // while the stream is in use; it is declared before the stream and therefore outlives it.
  std::FILE* file = fmemopen(body.data(), body.size(), "rb");
  ASSERT_NE(file, nullptr);
  tessolin::CFileUploadStream stream(nullptr, false, false);
  stream.attachFile(file, true);
  EXPECT_TRUE(m_form.StoreUploadFile(baseName, true, &stream, true, nullptr));
  EXPECT_TRUE(m_recorder.messages.empty());
  content += "\r\n";
  // Compared inside EXPECT_TRUE, so a failure does not print two texts of over ten megabytes.
  EXPECT_TRUE(test::readFile(baseName + ".tmp") == content);
  EXPECT_EQ(entries(), (std::vector<Entry>{{"FILE", "big.mgf"}, {"COM", "after"}}));
  // Only the directory made by mkdtemp is removed here; the fallback belongs to m_dir.
  if (inMemory) std::filesystem::remove_all(directory);
}

// The line holding "query(" and everything after it, such as the 1300 line, stay out of the copy,
// and the upload still succeeds. The copy then ends with the last line before the stop, without
// the extra CR LF that a full copy has. A stop at the first line leaves an empty file, not a
// missing one.
TEST_F(UploadFormTest, CopyingStopsAtALineHoldingQuery) {
  EXPECT_TRUE(upload(filePart("x.mgf", "1000.5\r\n1200.5\r\nquery(3) 5\r\n1300\r\n") + kFormEnd));
  EXPECT_EQ(temporary(), "1000.5\r\n1200.5\r\n");
  EXPECT_TRUE(upload(filePart("x.mgf", "Query(3) 5\r\n1300\r\n") + kFormEnd));
  EXPECT_EQ(temporary(), "");
  // Anywhere in the line, after near misses, in any mix of cases.
  EXPECT_TRUE(upload(filePart("x.mgf", "1000.5\r\nTITLE=q QUER quer qUeRy(4)\r\n1300\r\n") +
                     kFormEnd));
  EXPECT_EQ(temporary(), "1000.5\r\n");
}

// Long stretches of plain lines are copied in blocks: what a block takes
// must be what the line-by-line copy takes, up to the same stop, whatever
// lies at and around the blocks' ends.
TEST_F(UploadFormTest, LongUploadsStopWhereTheLineByLineCopyStops) {
  // Repeats whole lines only, so the text ends at a line end and exceeds the requested size by
  // less than one repeat.
  const auto lines = [](const std::string& line, std::size_t bytes) {
    std::string text;
    while (text.size() < bytes) text += line;
    return text;
  };
  // More than the most a block takes (a megabyte).
  constexpr std::size_t kBeyondBlock = 1100000;
  const std::string peaks = lines("1000.25 -3.5\r\n--xyzz\r\n-xyzzy\r\n200.5 7\r\n", kBeyondBlock);
  // Near misses of the keyword: parentheses without it, a letter missing at either end, and QUERY
  // followed by a line end instead of a parenthesis.
  const std::string parentheses = lines("200.5 7\r\nTITLE=a(b) QUER( uery( (QUERY\r\n", kBeyondBlock);
  struct Case {
    const char* name;
    std::string content;
    // A copy that runs to the boundary is the content plus CR LF, and one that meets a query line
    // ends just before that line. In the last case the boundary stands inside a line, so the copy
    // ends in the middle of it, at "1300 2".
    std::string copied;
  };
  const Case cases[] = {
      {"dashes and near boundaries", peaks, peaks + "\r\n"},
      {"a query line far in", peaks + "TITLE=x qUeRy(2) 5\r\n1300\r\n", peaks},
      {"a query line in the first block", "100 2\r\nquery(1)\r\n" + peaks, "100 2\r\n"},
      {"a line longer than a block", std::string(kBeyondBlock, 'A') + "\r\n" + peaks,
       std::string(kBeyondBlock, 'A') + "\r\n" + peaks + "\r\n"},
      {"CR line ends", lines("100 2\r", kBeyondBlock), lines("100 2\r", kBeyondBlock) + "\r\n"},
      {"LF line ends, empty lines", lines("100 2\n\n", kBeyondBlock),
       lines("100 2\n\n", kBeyondBlock) + "\r\n"},
      {"parentheses without the keyword", parentheses, parentheses + "\r\n"},
      {"the keyword after parentheses", parentheses + "1300 (2) Query(7)\r\n", parentheses},
      {"the boundary inside a line", peaks + "1300 2--xyzzy--\r\n", peaks + "1300 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload(filePart("x.mgf", c.content) + kFormEnd, false);
    // Only the sizes are printed on failure, as the texts are over a megabyte long.
    EXPECT_TRUE(temporary() == c.copied) << temporary().size() << " bytes against "
                                         << c.copied.size();
  }
}

TEST_F(UploadFormTest, AFilePartWithoutAFileNameParameterIsAField) {
  // The part is named FILE but has no filename parameter, so its text becomes the entry's value
  // and the QUE part after it is still accepted as the search input. QUE itself leaves no entry.
  const std::string noName =
      "--xyzzy\r\nContent-Disposition: form-data; name=\"FILE\"\r\n\r\nsome text\r\n";
  EXPECT_TRUE(upload(noName + formField("QUE", "1000.5") + kFormEnd));
  EXPECT_EQ(entries(), (std::vector<Entry>{{"FILE", "some text"}}));
  // An empty file name keeps the entry and skips the content.
  EXPECT_FALSE(upload(filePart("", "1000.5\r\n") + kFormEnd));
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{72});
  EXPECT_EQ(entries(), (std::vector<Entry>{{"FILE", ""}}));
  EXPECT_FALSE(m_form.fileSeen);
}

// The FILE part's headers, where its file name stands, end at their first
// empty line, CR LF CR LF or LF LF, whichever comes first; one of either
// kind further on, in the content, changes nothing.
TEST_F(UploadFormTest, AFileNameCountsOnlyInTheHeadersBeforeTheFirstEmptyLine) {
  // Ends without a line end, so that each case can add a file name or go straight to its own kind
  // of empty line.
  const std::string head = "--xyzzy\r\nContent-Disposition: form-data; name=\"FILE\"";
  const struct {
    const char* what;
    std::string part;
    const char* fileName;
  } cases[] = {
      {"CR LF headers, LF LF in the content",
       head + "; filename=\"a.mgf\"\r\n\r\nBEGIN IONS\n\n100 2\nEND IONS\r\n", "a.mgf"},
      {"LF LF ends the headers before a name further on",
       head + "\n\n100 2 filename=\"b.mgf\"\r\n\r\n200 3\r\n", ""},
      {"LF headers, CR LF CR LF in the content",
       head + "; filename=\"c.mgf\"\n\nBEGIN IONS\r\n\r\n100 2\nEND IONS\r\n", "c.mgf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    upload(c.part + formField("QUE", "1000.5") + kFormEnd);
    EXPECT_EQ(m_form.fileName, c.fileName);
    // The form is reused, so the second case also checks that the flag set by the first upload
    // goes back to false.
    EXPECT_EQ(m_form.fileSeen, c.fileName[0] != '\0');
  }
}

// A parameter in the file removes the form's field of the same name and is added behind the FILE
// entry, so COM moves from first place to third. BEGIN IONS ends the head; CHARGE=3+ after it
// stays in the copy and is no entry.
TEST_F(UploadFormTest, ParametersAtTheHeadOfAFileOverrideTheForm) {
  const std::string content =
      "COM=From file  \r\n# comment\r\n\r\nCHARGE=2+\r\n_odd name=1\r\nBEGIN IONS\r\n"
      "PEPMASS=500\r\n100.0 20\r\nCHARGE=3+\r\nEND IONS\r\n";
  EXPECT_TRUE(upload(formField("COM", "From form") + formField("TOL", "1") +
                     filePart("x.mgf", content) + kFormEnd));
  EXPECT_EQ(entries(), (std::vector<Entry>{{"TOL", "1"},
                                           {"FILE", "x.mgf"},
                                           {"COM", "From file", true},
                                           {"CHARGE", "2+", true},
                                           {"_odd name", "1", true}}));
  // Comment and empty lines count too: COM, the # line, the empty line, CHARGE and "_odd name"
  // make five.
  EXPECT_EQ(m_form.headerLineCount, 5);
  EXPECT_EQ(temporary(), "BEGIN IONS\r\nPEPMASS=500\r\n100.0 20\r\nCHARGE=3+\r\nEND IONS\r\n\r\n");
}

// The first line that is no parameter ends the head and is itself the first line copied. "A B=1"
// has a space in its name and "=1" has no name, so neither counts, although a name with a leading
// underscore may hold a space, as the test above shows.
TEST_F(UploadFormTest, ParametersEndAtAPeakLineOrTheReportMarker) {
  const struct {
    std::string content;
    std::vector<Entry> embedded;
    std::string copied;
  } kCases[] = {
      {"CHARGE=2+\r\n100.0 20\r\nCHARGE=3+\r\n",
       {{"CHARGE", "2+", true}},
       "100.0 20\r\nCHARGE=3+\r\n\r\n"},
      {"/#########################\r\nX=1\r\n", {}, "/#########################\r\nX=1\r\n\r\n"},
      {"A B=1\r\n", {}, "A B=1\r\n\r\n"},
      {"=1\r\n", {}, "=1\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_TRUE(upload(filePart("x.asc", c.content) + kFormEnd)) << c.content;
    std::vector<Entry> expected = {{"FILE", "x.asc"}};
    expected.insert(expected.end(), c.embedded.begin(), c.embedded.end());
    EXPECT_EQ(entries(), expected) << c.content;
    EXPECT_EQ(temporary(), c.copied) << c.content;
  }
}

// The head parameters replace the form's CHARGE. QUERY(12) goes to the repeat set and not to the
// file, and query(x), which has no number, is dropped without a message. The name in
// INSTRUMENT(a%20b) is stored decoded as "a b", while the line in the file keeps its %20.
TEST_F(UploadFormTest, TypedQueryLinesGoToTheTemporaryFile) {
  const std::string que =
      "CHARGE=2+\r\nINTERMEDIATE=old/F1.dat\r\n1000.5 seq(ABC)\r\n500 QUERY(12)\r\n"
      "600 query(x)\r\n  700 INSTRUMENT(a%20b) TITLE(t)\r\n\r\n800 INSTRUMENT(a%20b,c)\r\n";
  EXPECT_TRUE(upload(formField("CHARGE", "3+") + formField("SEARCH", "MIS") +
                     formField("QUE", que) + kFormEnd));
  EXPECT_TRUE(m_recorder.messages.empty());
  // The line before the first "query(" keeps its CR LF. Lines after it are handled one by one:
  // leading spaces go, empty lines vanish, and the line end becomes a single LF.
  EXPECT_EQ(temporary(),
            "1000.5 seq(ABC)\r\n700 INSTRUMENT(a%20b) TITLE(t)\n800 INSTRUMENT(a%20b,c)\n");
  EXPECT_EQ(m_form.repeatQueries, (std::set<std::int32_t>{12}));
  EXPECT_EQ(getSearchData().instrumentNames, (std::vector<std::string>{"a b"}));
  // The head parameters override the form's fields.
  EXPECT_EQ(entries(),
            (std::vector<Entry>{
                {"SEARCH", "MIS"}, {"CHARGE", "2+", true}, {"INTERMEDIATE", "old/F1.dat", true}}));
  EXPECT_EQ(m_form.intermediateFile, "old/F1.dat");
}

TEST_F(UploadFormTest, QueryLinesAreSkippedAfterANamedFile) {
  // The whole QUE part is passed over, its head parameter CHARGE as well as its query line.
  EXPECT_TRUE(
      upload(filePart("x.mgf", "1000.5\r\n") + formField("QUE", "CHARGE=2+\r\n2000.5") + kFormEnd));
  EXPECT_EQ(temporary(), "1000.5\r\n\r\n");
  EXPECT_EQ(entries(), (std::vector<Entry>{{"FILE", "x.mgf"}}));
  // A QUE part first: its head parameters are dropped by the file that
  // follows, and the file's copy replaces its lines.
  EXPECT_TRUE(
      upload(formField("QUE", "CHARGE=2+\r\n2000.5") + filePart("x.mgf", "1000.5\r\n") + kFormEnd));
  EXPECT_EQ(temporary(), "1000.5\r\n\r\n");
  EXPECT_EQ(entries(), (std::vector<Entry>{{"FILE", "x.mgf"}}));
}

// Message 88 refuses a query number that does not fit the 32-bit integers of the repeat set, whose
// largest value is 2147483647. Message 494 refuses an INSTRUMENT( that is never closed.
TEST_F(UploadFormTest, BadTypedQueryLinesAreRefused) {
  const struct {
    std::string line;
    int message;
  } kCases[] = {
      {"500 QUERY(12345678901234567890)", 88},
      {"500 QUERY(99999999999)", 88},
      {"700 INSTRUMENT(ab TITLE x", 494},
  };
  for (const auto& c : kCases) {
    m_recorder.clear();
    // Lines after the first one holding query( are checked one by one.
    EXPECT_FALSE(upload(formField("QUE", "1000\r\n500 QUERY(1)\r\n" + c.line) + kFormEnd))
        << c.line;
    EXPECT_EQ(m_recorder.numbers(), std::vector<int>{c.message}) << c.line;
  }
  // The recorder is cleared at the start of each turn, so this is the message of the last case.
  // Its second argument is the text of the line in front of INSTRUMENT.
  ASSERT_EQ(m_recorder.messages[0].args.size(), 2u);
  EXPECT_EQ(m_recorder.messages[0].args[0], "2");
  EXPECT_EQ(m_recorder.messages[0].args[1], "700 ");
}

// Spaces, commas and line ends all separate numbers, and the set drops the second 5. The word
// "all" is stored as -1, and a word that is no number as 0. Each upload starts with an empty set,
// or the -1 would still be there in the third check.
TEST_F(UploadFormTest, QueryListsFillTheRepeatSet) {
  EXPECT_TRUE(upload(formField("QUERYLIST", "5 3,5\r\n\r\n  7") + kFormEnd));
  EXPECT_EQ(m_form.repeatQueries, (std::set<std::int32_t>{3, 5, 7}));
  EXPECT_TRUE(upload(formField("QUERYLIST", "all") + kFormEnd));
  EXPECT_EQ(m_form.repeatQueries, (std::set<std::int32_t>{-1}));
  EXPECT_TRUE(upload(formField("QUERYLIST", "x,2") + kFormEnd));
  EXPECT_EQ(m_form.repeatQueries, (std::set<std::int32_t>{0, 2}));
}

// On such a node the head parameters of QUE are still taken, but its query lines are not copied,
// no temporary file is made, and the LATER part is not reached.
TEST_F(UploadFormTest, ASplitByQueryNodeStopsAtItsQueryPart) {
  m_context.splitNode = true;
  EXPECT_TRUE(
      upload(formField("QUE", "CHARGE=2+\r\n1000.5") + formField("LATER", "x") + kFormEnd, false));
  EXPECT_EQ(entries(), (std::vector<Entry>{{"CHARGE", "2+", true}}));
  EXPECT_EQ(temporary(), "(none)");
}

TEST_F(UploadFormTest, TheTemporaryFileForANodesInput) {
  // openTempFile is called here without StoreUploadFile, so the test has to set the base name
  // itself. ".tmp" is added to the whole name, whereas the ".inp" file checked below replaces
  // ".dat".
  m_form.baseName = base();
  EXPECT_TRUE(m_form.openTempFile("wb", true));
  EXPECT_EQ(m_form.tempFileName, base() + ".tmp");
  m_form.closeTempFile();
  EXPECT_TRUE(std::filesystem::exists((m_dir / "F000001.inp")));
  // The directory does not exist, so the open fails and reports message 12.
  m_form.baseName = (m_dir / "missing" / "F1.dat").string();
  EXPECT_FALSE(m_form.openTempFile("wb", false));
  EXPECT_EQ(m_recorder.numbers(), std::vector<int>{12});
}

// Stands in for the downloads and repeat-search code: a DATAURL part's
// content is copied as if it had been downloaded.
class RecordingExtensions : public UploadFormExtensions {
 public:
  // The order matters: the headers are skipped first so that only content is copied, and the move
  // to the next boundary comes last so that reading goes on with the part after this one. The
  // pending list and its separate count have to be cleared together.
  void handleDataUrlPart(CUploadForm& form, int, bool& found, bool& stop,
                         tessolin::kx_session*) override {
    ++dataUrlParts;
    form.skipPartHeaders();
    form.fileSeen = true;
    form.pendingParameters.clear();
    form.pendingCount = 0;
    found = form.copyPartToTemporary(true);
    form.moveToNextBoundary(stop);
  }
  void appendRepeatedToTemporary(CUploadForm& form, tessolin::kx_session*) override {
    // Takes a copy of the set at the moment of the call, in ascending order as std::set keeps it.
    repeated.assign(form.repeatQueries.begin(), form.repeatQueries.end());
  }
  void deleteTemporaryFiles(bool complete, const std::string& baseName) override {
    deleted.emplace_back(complete, baseName);
  }

  int dataUrlParts = 0;
  std::vector<std::int32_t> repeated;
  std::vector<std::pair<bool, std::string>> deleted;
};

TEST_F(UploadFormTest, ADataUrlPartDropsTheQueryPartsHeadParameters) {
  RecordingExtensions extensions;
  {
    // Built in an inner scope so that the form is destroyed before the calls in "deleted" are
    // checked. The extensions object stands outside because the form points to it.
    CUploadForm form(&m_context, &extensions);
    const std::filesystem::path path = m_dir / "body";
    test::writeFile(path, formField("QUE", "CHARGE=2+\r\n1000.5") + formField("QUERYLIST", "4") +
                              formField("DATAURL", "2000.5") + formField("QUERYLIST", "9") +
                              kFormEnd);
    tessolin::CFileUploadStream stream(nullptr, false, false);
    ASSERT_TRUE(stream.openFile(path.c_str(), "rb", true));
    EXPECT_TRUE(form.StoreUploadFile(base(), true, &stream, true, nullptr));
    EXPECT_EQ(extensions.dataUrlParts, 1);
    EXPECT_TRUE(entries().empty());
    // The DATAURL content is added behind the QUE line, unlike a named file, whose copy replaces
    // such lines. CHARGE was still pending and is dropped, so no entries remain, and the QUERYLIST
    // after the DATAURL part adds nothing to the 4.
    EXPECT_EQ(temporary(), "1000.5\r\n2000.5\r\n");
    EXPECT_EQ(extensions.repeated, std::vector<std::int32_t>{4});
    form.keepResults = true;
  }
  // Once the form is gone, exactly one call has been made, with true, matching keepResults, and
  // with the base name of the upload.
  EXPECT_EQ(extensions.deleted, (std::vector<std::pair<bool, std::string>>{{true, base()}}));
}

}  // namespace
}  // namespace korvex
