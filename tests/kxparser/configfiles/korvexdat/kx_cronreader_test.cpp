// The Cron section of korvex.dat and its job lines.

#include "kxparser/configfiles/korvexdat/kx_cronreader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datfile_fixture.h"

namespace tessolin {
namespace {

// The tests compare these with the message numbers the reader reports, so they must stay equal to
// the codes it issues.
constexpr int kInvalidCharacter = 0x614;
constexpr int kNumberOutOfRange = 0x615;
constexpr int kInvalidStar = 0x616;
constexpr int kNumberBeforeComma = 0x617;
constexpr int kNumberBeforeHyphen = 0x618;

// The values whose flags are set.
std::vector<int> selected(const kx_cronjob& job, kx_cronjob::Field field) {
  // The index of a flag is the field value itself, with no offset: month 1 is flags[1], hour 0 is
  // flags[0]. The result is ascending and free of duplicates, so it compares directly with a
  // literal list.
  std::vector<int> values;
  const std::span<const bool> flags = job.flags(field);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    if (flags[i]) values.push_back(static_cast<int>(i));
  }
  return values;
}

// Both ends are included, so range(0, 23) holds 24 values. With from above to the result is empty.
std::vector<int> range(int from, int to) {
  std::vector<int> values;
  for (int i = from; i <= to; ++i) values.push_back(i);
  return values;
}

class Cron : public test::DatFileTest {
 protected:
  // The section header and its closing "end" are added here, so each line passed in must bring its
  // own line break; without one the last job would run into "end". The result refers into
  // m_datFile and is not a copy.
  const kx_cronoptions& readSection(const std::string& lines) {
    read("Cron\n" + lines + "end\n");
    return *m_datFile->getCronOptions();
  }
};

TEST(CronOptions, DefaultsAndJobCopies) {
  const kx_cronjob fresh;
  EXPECT_TRUE(fresh.isActive());
  for (kx_cronjob::Field field : {kx_cronjob::kMinute, kx_cronjob::kHour, kx_cronjob::kDayOfMonth,
                                  kx_cronjob::kMonth, kx_cronjob::kWeekday}) {
    EXPECT_TRUE(selected(fresh, field).empty());
  }
  // 136 is 60 + 24 + 32 + 13 + 7. Days and months carry an extra slot 0, because their values
  // start at 1 and are used as indexes unshifted.
  EXPECT_EQ(fresh.flags(kx_cronjob::kMinute).size() + fresh.flags(kx_cronjob::kHour).size() +
                fresh.flags(kx_cronjob::kDayOfMonth).size() +
                fresh.flags(kx_cronjob::kMonth).size() + fresh.flags(kx_cronjob::kWeekday).size(),
            136u);

  kx_cronjob job;
  // Each value set from here on differs from that of a fresh job, so a copy that left one out
  // would fall back to its default and fail below.
  job.setActive(false);
  job.flags(kx_cronjob::kMinute)[59] = true;
  job.flags(kx_cronjob::kWeekday)[6] = true;
  job.setCommand("run");
  job.setLine("#59 * * * 6 run");
  const kx_cronjob copy(job);
  EXPECT_FALSE(copy.isActive());
  EXPECT_TRUE(copy.isSet(kx_cronjob::kMinute, 59));
  EXPECT_TRUE(copy.isSet(kx_cronjob::kWeekday, 6));
  // 6 is the last weekday, and asking for 7 answers false.
  EXPECT_FALSE(copy.isSet(kx_cronjob::kWeekday, 7));
  EXPECT_EQ(copy.getCommand(), "run");
  EXPECT_EQ(copy.getLine(), "#59 * * * 6 run");

  const kx_cronoptions options;
  EXPECT_FALSE(options.isEnabled());
  EXPECT_EQ(options.getLogging(), 3);
  EXPECT_EQ(options.getLogfile(), "../logs/cron.log");
  EXPECT_EQ(options.getNumberOfJobs(), 0);
}

TEST_F(Cron, KeysAndJobsReachTheirGetters) {
  // The blanks around the commands matter: two trail the first job and two precede the command of
  // the third. The empty line counts as a property of the section but yields no job.
  const kx_cronoptions& cron = readSection(
      "CronEnable 1\n"
      "Logging 1\n"
      "Logfile ../logs/jobs.log\n"
      "\n"
      "0,30 * * * 1-5 ../bin/update.pl --all  \n"
      "#15 2,4-6 1,15 * * ../bin/weekly.pl\n"
      "5 1 * 2,3 0  two blanks kept\n");
  EXPECT_TRUE(cron.isEnabled());
  EXPECT_EQ(cron.getLogging(), 1);
  EXPECT_EQ(cron.getLogfile(), "../logs/jobs.log");
  ASSERT_EQ(cron.getNumberOfJobs(), 3);

  const kx_cronjob& first = *cron.getJob(0);
  EXPECT_TRUE(first.isActive());
  EXPECT_EQ(selected(first, kx_cronjob::kMinute), (std::vector<int>{0, 30}));
  EXPECT_EQ(selected(first, kx_cronjob::kHour), range(0, 23));
  // A star does not mean the same in each field. For hour and month it sets the whole range, while
  // for the day of month it leaves all flags clear, so an empty day field is no sign of a failed
  // read.
  EXPECT_TRUE(selected(first, kx_cronjob::kDayOfMonth).empty());
  EXPECT_EQ(selected(first, kx_cronjob::kMonth), range(1, 12));
  EXPECT_EQ(selected(first, kx_cronjob::kWeekday), range(1, 5));
  EXPECT_EQ(first.getCommand(), "../bin/update.pl --all");
  EXPECT_EQ(first.getLine(), "0,30 * * * 1-5 ../bin/update.pl --all");

  const kx_cronjob& second = *cron.getJob(1);
  EXPECT_FALSE(second.isActive());
  EXPECT_EQ(selected(second, kx_cronjob::kHour), (std::vector<int>{2, 4, 5, 6}));
  EXPECT_EQ(selected(second, kx_cronjob::kDayOfMonth), (std::vector<int>{1, 15}));
  EXPECT_EQ(second.getCommand(), "../bin/weekly.pl");
  // A single blank ends the weekday field, and whatever follows belongs to the command. Of the two
  // blanks after "0" the second is therefore kept, whereas blanks at the end of a line are cut, as
  // the first job shows.
  EXPECT_EQ(cron.getJob(2)->getCommand(), " two blanks kept");
  EXPECT_EQ(selected(*cron.getJob(2), kx_cronjob::kWeekday), std::vector<int>{0});

  EXPECT_TRUE(numbers().empty()) << m_datFile->lastText();
  // Three keys, the empty line and three jobs make 7 properties, which puts the first job at index
  // 4. The stored property keeps the trailing blanks that getLine() drops.
  EXPECT_EQ(cron.propertyCount(), 7);
  EXPECT_EQ(cron.lineAt(4), "0,30 * * * 1-5 ../bin/update.pl --all  ");
}

TEST_F(Cron, AJobSwitchedOffIsTheSameJobInactive) {
  // The blanks after the hash must be skipped before the minute is read, or the second line would
  // start with an empty field.
  const kx_cronoptions& cron = readSection("0,30 * * * 1-5 ../bin/x\n#  0,30 * * * 1-5 ../bin/x\n");
  ASSERT_EQ(cron.getNumberOfJobs(), 2);
  for (kx_cronjob::Field field : {kx_cronjob::kMinute, kx_cronjob::kHour, kx_cronjob::kDayOfMonth,
                                  kx_cronjob::kMonth, kx_cronjob::kWeekday}) {
    EXPECT_EQ(selected(*cron.getJob(0), field), selected(*cron.getJob(1), field));
  }
  EXPECT_TRUE(cron.getJob(0)->isActive());
  EXPECT_FALSE(cron.getJob(1)->isActive());
}

TEST_F(Cron, KeysWithoutValuesTakeTheirDefaults) {
  // Logging is first set to 0, so the 3 expected below can only come from the bare key that
  // follows putting the default back, not from a value that was never touched.
  const kx_cronoptions& cron = readSection("Logging 0\nLogging\nLogfile\nCronEnable\n");
  EXPECT_EQ(cron.getLogging(), 3);
  EXPECT_EQ(cron.getLogfile(), "../logs/cron.log");
  EXPECT_FALSE(cron.isEnabled());
  EXPECT_TRUE(numbers().empty());
}

// One job line without its line break, and the single message it must cause. With 0 the line is
// dropped silently.
struct JobCase {
  std::string line;
  int message;  // 0: none
};

class BadJobLines : public Cron, public testing::WithParamInterface<JobCase> {};

TEST_P(BadJobLines, AreDroppedWithTheMessageOfTheirFirstBadField) {
  const JobCase& c = GetParam();
  const kx_cronoptions& cron = readSection(c.line + "\n");
  EXPECT_EQ(cron.getNumberOfJobs(), 0) << c.line;
  EXPECT_EQ(numbers(), c.message ? std::vector<int>{c.message} : std::vector<int>{}) << c.line;
  if (c.message != 0) {
    // Messages are counted from 1. The text ends with the job line as it was written, so the tail
    // of that length is compared.
    const std::string text = m_datFile->textAt(1);
    EXPECT_EQ(text.substr(text.size() - c.line.size()), c.line);
  }
}

// The first bad field decides the message. In "0 * 5- * * cmd" the missing end reads as 0, which
// lies below the first day of the month. In "0 * * * cmd" the command lands in the weekday field
// and fails at its first letter, as the words of a plain remark do in the minute field. The fifty
// ones must be reported as out of range although no int can hold them. Lines that end before a
// command give no message.
INSTANTIATE_TEST_SUITE_P(
    Cron, BadJobLines,
    testing::Values(JobCase{"* * * * * cmd", kInvalidStar},
                    JobCase{"0 * * 13 * cmd", kNumberOutOfRange},
                    JobCase{"0 * 0 * * cmd", kNumberOutOfRange},
                    JobCase{"0 * 5- * * cmd", kNumberOutOfRange},
                    JobCase{"60-61 * * * * cmd", kNumberOutOfRange},
                    JobCase{"0 * * * " + std::string(50, '1') + " cmd", kNumberOutOfRange},
                    JobCase{",5 * * * * cmd", kNumberBeforeComma},
                    JobCase{"-5 * * * * cmd", kNumberBeforeHyphen},
                    JobCase{"0 1;2 * * * cmd", kInvalidCharacter},
                    JobCase{"# run the nightly update", kInvalidCharacter},
                    JobCase{"0 * * * cmd", kInvalidCharacter}, JobCase{"0 * * *", 0},
                    JobCase{"0 * * * 1", 0}, JobCase{"#", 0}));

TEST_F(Cron, FieldsAreReadLeftToRight) {
  const kx_cronoptions& cron = readSection("5, 5- 1-31 1-3,12 6-2 cmd\n");
  ASSERT_EQ(cron.getNumberOfJobs(), 1);
  const kx_cronjob& job = *cron.getJob(0);
  // An empty last number reads as 0; a range that ends below its start is empty.
  EXPECT_EQ(selected(job, kx_cronjob::kMinute), (std::vector<int>{0, 5}));
  // The hour "5-" runs from 5 to 0. Since 0 is a legal hour the field is accepted and sets
  // nothing, while the same text as a day of the month is out of range.
  EXPECT_TRUE(selected(job, kx_cronjob::kHour).empty());
  EXPECT_EQ(selected(job, kx_cronjob::kDayOfMonth), range(1, 31));
  EXPECT_EQ(selected(job, kx_cronjob::kMonth), (std::vector<int>{1, 2, 3, 12}));
  EXPECT_TRUE(selected(job, kx_cronjob::kWeekday).empty());
}

TEST(CronReader, ParsesOneFieldIntoItsFlags) {
  kx_errs errors;
  kx_cronoptions options;
  kx_cronreader reader(errors, "korvex.dat", options);
  std::array<bool, 24> hours{};
  // The star takes effect even after a digit: "3*" sets the whole range, not just hour 3.
  EXPECT_TRUE(reader.parseCronField("3*", hours, 0, 23, kx_cronreader::Star::kSetAll, "line"));
  EXPECT_TRUE(hours[0] && hours[23]);
  // The array still holds the flags of the call before, so this shows that kClearAll wipes them
  // and does not merely leave them alone.
  EXPECT_TRUE(reader.parseCronField("*", hours, 0, 23, kx_cronreader::Star::kClearAll, "line"));
  EXPECT_FALSE(hours[0] || hours[23]);
  EXPECT_FALSE(reader.parseCronField("x", hours, 0, 23, kx_cronreader::Star::kSetAll, "line"));
  EXPECT_EQ(errors.lastText(), "Invalid character in cron section of korvex.dat. Line is: line");
}

TEST_F(Cron, DefaultValuesAfterAReadForgetTheJobs) {
  readSection("CronEnable 1\nLogging 1\nLogfile x\n0 0 * * * cmd\n");
  // readSection() hands out a const reference, so the object to be changed is fetched again from
  // m_datFile.
  kx_cronoptions& cron = *m_datFile->getCronOptions();
  ASSERT_EQ(cron.getNumberOfJobs(), 1);
  // The reset covers the raw properties and the mark that the section was present, as well as the
  // parsed values. Jobs left behind here would mix with those of a later read.
  cron.defaultValues();
  EXPECT_EQ(cron.getNumberOfJobs(), 0);
  EXPECT_EQ(cron.getLogging(), 3);
  EXPECT_EQ(cron.getLogfile(), "../logs/cron.log");
  EXPECT_FALSE(cron.isEnabled());
  EXPECT_FALSE(cron.isSectionAvailable());
  EXPECT_EQ(cron.propertyCount(), 0);
}

}  // namespace
}  // namespace tessolin
