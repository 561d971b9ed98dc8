/*
 * Runs WriteLog and ReadLogRegistry against real files in a temporary folder. WriteLog reads the
 * "Log" value from the store that HARVESTER_REGISTRY names, and if its text is exactly "true" it
 * appends a stamped record to Log_File.txt in the current directory. Environment, current
 * directory and time zone belong to the whole process, so the fixture sets them before each test
 * and puts them back afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "form/Tmain.h"
#include "util/Tutil.h"

namespace fs = std::filesystem;

namespace {

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
const std::string kLogKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Log]\r\n";

// Takes one value line, or several already joined by CR LF; the last one gets its line end here.
std::string Store(const std::string& valueLine) {
  return kHeader + kLogKey + valueLine + "\r\n";
}

// A file that cannot be opened reads as empty text, so callers that need the file must check the
// content.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Same format as the stamp of a record. The fields have fixed widths and run from year to second,
// so comparing two stamps as strings compares their times.
std::string Stamp(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S", &local);
  return buffer;
}

// A private store, working directory and time zone for each test; all three
// are restored afterwards.
class TutilFileLog : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tutil-log-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // mkdtemp writes the final name over the X's in place, so the path is taken only after the
    // call.
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
    oldCwd_ = fs::current_path();
    fs::current_path(work_);
    // The old values must be saved before setenv and UseStore overwrite them.
    SaveEnv("HARVESTER_REGISTRY", oldStore_);
    SaveEnv("TZ", oldTz_);
    // Nine hours ahead of UTC, so that a stamp in UTC would show.
    ::setenv("TZ", "KST-9", 1);
    ::tzset();
    // Only names the store. No file exists until WriteStore is called, which the cases without a
    // store rely on.
    UseStore(root_ / "registry.reg");
  }

  void TearDown() override {
    // Leaves the temporary folder before it is deleted below.
    fs::current_path(oldCwd_);
    RestoreEnv("HARVESTER_REGISTRY", oldStore_);
    RestoreEnv("TZ", oldTz_);
    ::tzset();
    fs::remove_all(root_);
  }

  void UseStore(const fs::path& path) {
    store_ = path;
    ::setenv("HARVESTER_REGISTRY", path.c_str(), 1);
  }
  void WriteStore(const std::string& content) {
    // The temporary stream replaces the old content and is closed at the end of the statement, so
    // the next WriteLog finds the whole text on disk.
    std::ofstream(store_, std::ios::binary) << content;
  }

  // Checks that the log holds one record with `tail` after the stamp, stamped
  // between `before` and now in local time.
  void ExpectOneRecord(const std::string& tail, std::time_t before) {
    const std::string log = ReadFile(work_ / "Log_File.txt");
    // The stamp is 10 characters of date, a blank and 8 of time, 19 in all. The check has to come
    // first, as substr(19) would throw on a shorter log.
    ASSERT_GE(log.size(), 19u) << log;
    const std::string stamp = log.substr(0, 19);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d)"))) << stamp;
    // Both bounds are inclusive, so a second that passes between the write and the check does no
    // harm.
    EXPECT_GE(stamp, Stamp(before));
    EXPECT_LE(stamp, Stamp(std::time(nullptr)));
    // Comparing all the rest of the file also rules out a second record.
    EXPECT_EQ(log.substr(19), tail);
  }

  fs::path root_;
  fs::path work_;
  fs::path store_;

 private:
  static void SaveEnv(const char* name, std::optional<std::string>& slot) {
    // An unset variable leaves the slot empty, and RestoreEnv then unsets it again; one set to an
    // empty text comes back as such.
    if (const char* value = std::getenv(name)) slot = value;
  }
  static void RestoreEnv(const char* name, const std::optional<std::string>& slot) {
    if (slot) {
      ::setenv(name, slot->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  fs::path oldCwd_;
  std::optional<std::string> oldStore_;
  std::optional<std::string> oldTz_;
};

struct SwitchCase {
  const char* why;
  std::optional<std::string> store;  // nullopt: no store file at all
  std::string message;
  std::optional<std::string> record;  // after the stamp; nullopt: no record
  // True where WriteLog has to throw because the value's type cannot hold the switch.
  bool typeError = false;
};

void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.why;
}

class WriteLogSwitch : public TutilFileLog, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(WriteLogSwitch, WritesExactlyWhenTheSwitchSaysTrue) {
  const SwitchCase& c = GetParam();
  if (c.store) WriteStore(*c.store);
  const std::time_t before = std::time(nullptr);

  if (c.typeError) {
    try {
      WriteLog(c.message);
      ADD_FAILURE() << c.why << ": no error";
    } catch (const HarvesterError& e) {
      EXPECT_STREQ(e.what(), "Invalid data type for 'Log'") << c.why;
    }
  } else {
    EXPECT_NO_THROW(WriteLog(c.message)) << c.why;
  }

  if (c.record) {
    ExpectOneRecord(*c.record, before);
  } else {
    // With the switch off not even an empty log file may appear.
    EXPECT_FALSE(fs::exists(work_ / "Log_File.txt")) << c.why;
  }
  // Reading the switch never creates anything, the store least of all.
  EXPECT_EQ(fs::exists(store_), c.store.has_value()) << c.why;
}

// The text must equal "true" exactly, after a cut at the first NUL: the hex(2) data with 6a after
// its NUL still counts. REG_DWORD, REG_MULTI_SZ and a REG_BINARY with data raise the type error,
// while an empty REG_BINARY just reads as not true. A record is the stamp, a blank, the message
// with each LF made CR LF, and a closing CR LF, so a message that ends in LF gives two line ends.
INSTANTIATE_TEST_SUITE_P(
    WriteLog, WriteLogSwitch,
    ::testing::Values(
        SwitchCase{"REG_SZ true", Store("\"Log\"=\"true\""), "hello", " hello\r\n"},
        SwitchCase{"REG_EXPAND_SZ true", Store("\"Log\"=hex(2):74,00,72,00,75,00,65,00,00,00"),
                   "hello", " hello\r\n"},
        SwitchCase{"capital letter", Store("\"Log\"=\"True\""), "hello", std::nullopt},
        SwitchCase{"blank before", Store("\"Log\"=\" true\""), "hello", std::nullopt},
        SwitchCase{"blank after", Store("\"Log\"=\"true \""), "hello", std::nullopt},
        SwitchCase{"a digit", Store("\"Log\"=\"1\""), "hello", std::nullopt},
        SwitchCase{"empty string", Store("\"Log\"=\"\""), "hello", std::nullopt},
        SwitchCase{"text ends at the first NUL", Store("\"Log\"=\"true\\0junk\""), "x", " x\r\n"},
        SwitchCase{"NUL inside UTF-16 data",
                   Store("\"Log\"=hex(2):74,00,72,00,75,00,65,00,00,00,6a,00,00,00"), "x",
                   " x\r\n"},
        SwitchCase{"no store", std::nullopt, "hello", std::nullopt},
        SwitchCase{"no key", kHeader + "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\r\n\"Log\"=\"true\"",
                   "hello", std::nullopt},
        SwitchCase{"no value", Store("\"Other\"=\"true\""), "hello", std::nullopt},
        SwitchCase{"REG_DWORD", Store("\"Log\"=dword:00000001"), "hello", std::nullopt, true},
        SwitchCase{"REG_BINARY with data", Store("\"Log\"=hex:74,72,75,65"), "hello", std::nullopt,
                   true},
        SwitchCase{"REG_MULTI_SZ", Store("\"Log\"=hex(7):74,00,00,00,00,00"), "hello", std::nullopt,
                   true},
        SwitchCase{"empty REG_BINARY is simply empty", Store("\"Log\"=hex:"), "hello",
                   std::nullopt},
        SwitchCase{"empty message", Store("\"Log\"=\"true\""), "", " \r\n"},
        SwitchCase{"message ending in LF", Store("\"Log\"=\"true\""), "sCell:1,A,\n",
                   " sCell:1,A,\r\n\r\n"},
        SwitchCase{"LF inside, CR kept", Store("\"Log\"=\"true\""), "a\nb\rc", " a\r\nb\rc\r\n"},
        SwitchCase{"code-page bytes pass as they are", Store("\"Log\"=\"true\""),
                   "\xB2\xC9\xB3\xB2", " \xB2\xC9\xB3\xB2\r\n"}));

TEST_F(TutilFileLog, ReadingAMissingStoreCreatesNoFolderEither) {
  // Neither folder on this path exists, so creating the store or its parents would show as "etc"
  // under root_.
  UseStore(root_ / "etc" / "harvester" / "registry.reg");
  EXPECT_EQ(ReadLogRegistry("Log"), "");
  WriteLog("nothing");
  EXPECT_FALSE(fs::exists(root_ / "etc"));
  EXPECT_FALSE(fs::exists(work_ / "Log_File.txt"));
}

TEST_F(TutilFileLog, RecordsAreAppendedAndTheSwitchIsReadOnEveryCall) {
  WriteStore(Store("\"Log\"=\"true\""));
  WriteLog("one");
  WriteLog("two");
  WriteStore(Store("\"Log\"=\"false\""));
  WriteLog("three");
  WriteStore(Store("\"Log\"=\"true\""));
  WriteLog("four");
  const std::string log = ReadFile(work_ / "Log_File.txt");
  // The pattern wants exactly three records and does not list "three", so a write while the switch
  // was off fails here. It accepts the words in any order, which is why the positions are checked
  // below.
  EXPECT_TRUE(std::regex_match(log, std::regex("(.{19} (one|two|four)\r\n){3}"))) << log;
  EXPECT_NE(log.find(" one\r\n"), std::string::npos);
  EXPECT_LT(log.find(" two\r\n"), log.find(" four\r\n"));
}

TEST_F(TutilFileLog, TheFileFollowsTheCurrentDirectory) {
  WriteStore(Store("\"Log\"=\"true\""));
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  WriteLog("first");
  // The log's name is resolved against the current directory at each call, so the second record
  // starts a file of its own here.
  fs::current_path(elsewhere);
  WriteLog("second");
  EXPECT_NE(ReadFile(work_ / "Log_File.txt").find(" first\r\n"), std::string::npos);
  EXPECT_EQ(ReadFile(work_ / "Log_File.txt").find("second"), std::string::npos);
  EXPECT_NE(ReadFile(elsewhere / "Log_File.txt").find(" second\r\n"), std::string::npos);
}

TEST_F(TutilFileLog, AFileThatCannotBeOpenedLosesTheRecordQuietly) {
  WriteStore(Store("\"Log\"=\"true\""));
  fs::create_directory(work_ / "Log_File.txt");  // a folder where the file should be
  // The switch is on, so the write is really tried, and the failure to open must not reach the
  // caller.
  EXPECT_NO_THROW(WriteLog("lost"));
  EXPECT_TRUE(fs::is_directory(work_ / "Log_File.txt"));
}

TEST_F(TutilFileLog, ReadLogRegistryGivesTheTextOrNamesTheValueInTheTypeError) {
  // The store is UTF-8 but the result comes in the process-wide ANSI encoding, which this fixture
  // does not set.
  text::SetEncoding(text::Encoding::Cp949);
  WriteStore(Store("\"Log\"=\"\xEA\xBD\x83\xEB\x82\xA8\"\r\n\"Count\"=dword:00000002"));
  EXPECT_EQ(ReadLogRegistry("Log"), "\xB2\xC9\xB3\xB2");  // "꽃남" in the code page
  EXPECT_EQ(ReadLogRegistry("Missing"), "");
  try {
    ReadLogRegistry("Count");
    ADD_FAILURE() << "no error";
  } catch (const HarvesterError& e) {
    EXPECT_STREQ(e.what(), "Invalid data type for 'Count'");
  }
}

}  // namespace
