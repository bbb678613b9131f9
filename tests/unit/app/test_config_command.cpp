/*
 * Tests the command that writes and prints the 248-byte ddport.sbp record without the dialog.
 * Expected bytes come from savedByTheStore, which runs the same ConfigStore the dialog uses, and
 * loadedBack reads a file back through that store. Writing given fields over the defaults or over
 * a stored record must match the store byte for byte. A bad value gives exit code 2 and leaves the
 * file untouched, a file that cannot be written gives 1, and printing reports valid and invalid
 * records.
 */
#include "app/config_command.h"

#include <cstring>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// What the configuration dialog saves for settings shaped by edit.
std::string savedByTheStore(const std::function<void(LiveSettings&)>& edit, const std::string& startFile = {})
{
    // Each call gets its own temporary directory, so the store starts either from startFile or
    // from no file.
    TempDir dir;
    if (!startFile.empty())
        writeFileBytes(dir.file("ddport.sbp"), startFile);
    test::FakeClock clock;
    FileEventLog log(clock, dir.file("svreport.txt"));
    LiveSettings settings;
    ConfigStore store(dir.path(), settings, log);
    int period = 5;
    store.LoadConfig();
    // Loads and applies as the dialog does before the edit, so the saved record holds the loaded
    // values with only the edit changed.
    store.ApplyConfig(period);
    edit(settings);
    EXPECT_TRUE(store.SaveConfig());
    // Returns the bytes of the file at store.path(), which is the file the store has just written.
    return readFileBytes(store.path());
}

// The settings the store gives back from a file in dir.
LiveSettings loadedBack(const std::string& dir)
{
    test::FakeClock clock;
    FileEventLog log(clock, dir + "/svreport.txt");
    LiveSettings settings;
    ConfigStore store(dir, settings, log);
    int period = 0;
    // LoadConfig must return 0, so the file read back is expected to hold a valid record.
    EXPECT_EQ(store.LoadConfig(), 0);
    store.ApplyConfig(period);
    // ApplyConfig writes the period into its argument, and that value must equal the settings'
    // poll period.
    EXPECT_EQ(period, settings.pollPeriod);
    return settings;
}

bool sameSettings(const LiveSettings& a, const LiveSettings& b)
{
    // Compares the ten fields the command can set. Any other member of LiveSettings is not
    // compared.
    return a.dbHost == b.dbHost && a.dbUser == b.dbUser && a.dbPassword == b.dbPassword &&
           a.hideAtStart == b.hideAtStart && a.logOn == b.logOn && a.pollPeriod == b.pollPeriod &&
           a.stateTimeOn == b.stateTimeOn && a.stateTime == b.stateTime && a.autoCharge == b.autoCharge &&
           a.repeatChargeMin == b.repeatChargeMin;
}

// The edits go through the command. same sets the same values in LiveSettings, both for the
// store's bytes and for the settings expected back.
struct WriteCase {
    const char* what;
    ConfigEdits edits;
    std::function<void(LiveSettings&)> same;  // the same values set in the dialog
};

TEST(ConfigCommand, WritesWhatTheStoreSavesForTheSameValues)
{
    // Each length is one below the limit the bad-value test refuses: 31 for host and password, 63
    // for user.
    const std::string user63(63, 'u'), host31(31, 'h'), password31(31, 'p');
    std::string cyrillic63;  // 126 bytes of UTF-8, 63 of Windows-1251
    for (int i = 0; i < 63; ++i)
        cyrillic63 += "ж";
    const std::vector<WriteCase> cases = {
        {"nothing given: the defaults", {}, [](LiveSettings&) {}},
        {"every field",
         {{"poll-period", "60"},
          {"hide-at-start", "on"},
          {"log", "on"},
          {"db-host", "db.lamp-room"},
          {"db-user", "оператор"},
          {"db-password", "пароль-1"},
          {"state-time1-on", "off"},
          {"state-time2-on", "on"},
          {"state-time3-on", "on"},
          {"state-time4-on", "on"},
          {"state-time1", "00:00"},
          {"state-time2", "06:30"},
          {"state-time3", "12:05"},
          {"state-time4", "23:59"},
          {"auto-charge", "off"},
          {"repeat-charge", "35791394"}},
         [](LiveSettings& s) {
             s.pollPeriod = 60;
             s.hideAtStart = s.logOn = true;
             s.dbHost = "db.lamp-room";
             s.dbUser = "оператор";
             s.dbPassword = "пароль-1";
             s.stateTimeOn = {false, true, true, true};
             s.stateTime = {"00:00", "06:30", "12:05", "23:59"};
             s.autoCharge = false;
             // Repeat-charge is held as text, and 35791394 is the top of the accepted range.
             s.repeatChargeMin = "35791394";
         }},
        {"texts filling their fields, the lowest numbers",
         {{"db-host", host31},
          {"db-user", user63},
          {"db-password", password31},
          {"poll-period", "5"},
          {"repeat-charge", "1"}},
         [&](LiveSettings& s) {
             s.dbHost = host31;
             s.dbUser = user63;
             s.dbPassword = password31;
             s.pollPeriod = 5;
             s.repeatChargeMin = "1";
         }},
        {"other spellings of on and off, empty texts, leading zeros",
         {{"log", "YES"},
          {"hide-at-start", "1"},
          {"auto-charge", "false"},
          {"state-time1-on", "No"},
          {"db-host", ""},
          {"db-password", ""},
          {"poll-period", "007"},
          {"repeat-charge", "0090"}},
         [](LiveSettings& s) {
             s.logOn = s.hideAtStart = true;
             s.autoCharge = false;
             s.stateTimeOn[0] = false;
             s.dbHost = s.dbPassword = "";
             s.pollPeriod = 7;
             // Leading zeros are dropped, so "0090" is stored as "90" and "007" becomes 7.
             s.repeatChargeMin = "90";
         }},
        {"a Cyrillic user name filling its field",
         {{"db-user", cyrillic63}},
         [&](LiveSettings& s) { s.dbUser = cyrillic63; }},
        {"the last of a field given twice",
         {{"poll-period", "10"}, {"poll-period", "20"}},
         [](LiveSettings& s) { s.pollPeriod = 20; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The result carries an exit code together with the out and err texts.
        const auto result = writeConfigCommand(dir.path(), c.edits);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::string written = readFileBytes(dir.file("ddport.sbp"));
        // Every written file is exactly 248 bytes long, whatever the values.
        ASSERT_EQ(written.size(), 248u);
        EXPECT_EQ(written, savedByTheStore(c.same));
        LiveSettings expected;
        c.same(expected);
        EXPECT_TRUE(sameSettings(loadedBack(dir.path()), expected));
        // No temporary file may be left beside the record after a write.
        EXPECT_FALSE(std::filesystem::exists(dir.file("ddport.sbp.tmp")));
    }
}

// A record as the dialog saved it, with reserved words that must survive.
std::string storedRecord()
{
    // Every compared field gets a value that differs from the default.
    std::string b = savedByTheStore([](LiveSettings& s) {
        s.pollPeriod = 30;
        s.logOn = true;
        s.dbHost = "10.0.0.5";
        s.dbUser = "qel";
        s.dbPassword = "secret";
        s.stateTimeOn = {true, false, true, false};
        s.stateTime = {"02:00", "08:00", "14:00", "20:00"};
        s.autoCharge = false;
        s.repeatChargeMin = "45";
    });
    const std::int32_t reserved[4] = {0x11111111, -2, 0x7EADBEEF, 42};
    // Bytes 0 to 7 and 20 to 27 are overwritten with the reserved words. They are not settings, so
    // they show whether a command keeps the bytes it does not set.
    std::memcpy(b.data(), reserved, 8);
    std::memcpy(b.data() + 20, reserved + 2, 8);
    return b;
}

// Only db-host and state-time4-on are given, so every other byte must stay as it was.
TEST(ConfigCommand, FieldsNotGivenKeepTheirStoredValues)
{
    TempDir dir;
    const std::string before = storedRecord();
    writeFileBytes(dir.file("ddport.sbp"), before);
    const auto result = writeConfigCommand(dir.path(), {{"db-host", "db2"}, {"state-time4-on", "on"}});
    ASSERT_EQ(result.exitCode, 0) << result.err;

    std::string expected = before;
    // The host field is the 32 bytes from offset 28 and is zero-filled before the new text. This
    // leaves no tail of the longer old host behind "db2".
    std::memset(expected.data() + 28, 0, 32);
    std::memcpy(expected.data() + 28, "db2", 3);
    const std::int32_t on = 1;
    // state-time4-on is a 32-bit value at offset 168, and on is stored as 1.
    std::memcpy(expected.data() + 168, &on, 4);
    EXPECT_EQ(readFileBytes(dir.file("ddport.sbp")), expected);
    // The result must also match the store editing the same stored file, reserved words included.
    EXPECT_EQ(readFileBytes(dir.file("ddport.sbp")), savedByTheStore(
                                                         [](LiveSettings& s) {
                                                             s.dbHost = "db2";
                                                             s.stateTimeOn[3] = true;
                                                         },
                                                         before));
}

TEST(ConfigCommand, FileWithoutAValidRecordGivesWayToTheDefaults)
{
    // Tries an empty file, a file one byte short of a record, and a full-size record without the
    // marker. Each gives way to the defaults with only log switched on.
    for (std::size_t size : {0u, 247u, 248u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        std::string junk(size, '\x5A');  // a complete record of this has no marker
        writeFileBytes(dir.file("ddport.sbp"), junk);
        ASSERT_EQ(writeConfigCommand(dir.path(), {{"log", "on"}}).exitCode, 0);
        LiveSettings expected;
        expected.logOn = true;
        EXPECT_TRUE(sameSettings(loadedBack(dir.path()), expected));
    }
}

struct BadCase {
    const char* option;
    std::string value;
    const char* says;
};

// The poll period must be from 5 to 60 with no sign, fraction, empty text or overflow, and
// repeat-charge from 1 to 35791394. Lengths are counted in characters, so 64 two-byte letters fail
// like 64 ASCII letters. Text Windows-1251 cannot store is refused, times must be two-digit hh:mm
// from 00:00 to 23:59, switches must be on/off words, and unknown options are refused.
TEST(ConfigCommand, BadValueIsNamedAndNothingIsWritten)
{
    std::string cyrillic63;
    for (int i = 0; i < 63; ++i)
        cyrillic63 += "ж";
    const std::vector<BadCase> cases = {
        {"poll-period", "4", "from 5 to 60"},
        {"poll-period", "61", "from 5 to 60"},
        {"poll-period", "-5", "from 5 to 60"},
        {"poll-period", "+10", "from 5 to 60"},
        {"poll-period", "5.5", "from 5 to 60"},
        {"poll-period", "", "from 5 to 60"},
        {"poll-period", "99999999999999999999", "from 5 to 60"},
        {"repeat-charge", "0", "from 1 to 35791394"},
        {"repeat-charge", "35791395", "from 1 to 35791394"},
        {"repeat-charge", "12x", "from 1 to 35791394"},
        {"db-host", std::string(32, 'h'), "32 characters, at most 31 fit"},
        {"db-user", std::string(64, 'u'), "64 characters, at most 63 fit"},
        {"db-user", std::string("ж") + cyrillic63, "64 characters, at most 63 fit"},
        {"db-user", "日本", "Windows-1251 cannot store"},
        {"db-password", std::string(32, 'p'), "32 characters, at most 31 fit"},
        {"state-time1", "7:00", "hh:mm"},
        {"state-time2", "24:00", "hh:mm"},
        {"state-time3", "12:60", "hh:mm"},
        {"state-time4", "12-30", "hh:mm"},
        {"state-time1", "12:300", "hh:mm"},
        {"state-time1", "", "hh:mm"},
        {"state-time2-on", "maybe", "on or off"},
        {"log", "2", "on or off"},
        {"hide-at-start", "", "on or off"},
        {"auto-charge", "onn", "on or off"},
        {"db-port", "3306", "not a field of ddport.sbp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        // Runs with no file and with a stored record. A refusal must create nothing and change
        // nothing.
        for (bool stored : {false, true}) {
            TempDir dir;
            const std::string before = stored ? storedRecord() : std::string();
            if (stored)
                writeFileBytes(dir.file("ddport.sbp"), before);
            // A good value beside the bad one is not written either.
            const auto result = writeConfigCommand(dir.path(), {{"db-host", "good"}, {c.option, c.value}});
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.out, "");
            // The error must name the option together with its leading "--".
            EXPECT_NE(result.err.find(std::string("--") + c.option), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("nothing written to " + dir.file("ddport.sbp")), std::string::npos);
            // The file exists afterwards only when it existed before.
            EXPECT_EQ(std::filesystem::exists(dir.file("ddport.sbp")), stored);
            if (stored) {
                EXPECT_EQ(readFileBytes(dir.file("ddport.sbp")), before);
            }
            EXPECT_FALSE(std::filesystem::exists(dir.file("ddport.sbp.tmp")));
        }
    }
}

// All three bad values are reported at once, in the order given, each on its own line behind the
// program name, followed by one closing line. For the password only its length is given, never its
// value.
TEST(ConfigCommand, EveryBadValueIsNamedAtOnceAndAPasswordIsNeverShown)
{
    TempDir dir;
    const auto result = writeConfigCommand(
        dir.path(),
        {{"poll-period", "0"}, {"db-password", "very-long-secret-password-123456"}, {"state-time3", "25:00"}});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.err,
              "qel-server: --poll-period \"0\": the poll period must be a whole number of seconds from 5 to 60\n"
              "qel-server: --db-password: 32 characters, at most 31 fit\n"
              "qel-server: --state-time3 \"25:00\": a time must be hh:mm, 00:00 to 23:59\n"
              "qel-server: nothing written to " +
                  dir.file("ddport.sbp") + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("ddport.sbp")));
}

TEST(ConfigCommand, FileThatCannotBeWrittenFailsAndSaysWhere)
{
    TempDir dir;
    // The directory given does not exist. The exit code is 1, and the error names the full path of
    // the file.
    const auto result = writeConfigCommand(dir.file("missing"), {{"log", "on"}});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(dir.file("missing") + "/ddport.sbp"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
}

// A value the checks would refuse is still printed: a period of 100 is marked as outside the
// range, and a log switch of 2 shows as off with the stored value. A newline inside the user shows
// as \x0A, bytes after the record are ignored, and the reserved words are printed as eight hex
// digits each, so -2 shows as FFFFFFFE.
TEST(ConfigCommand, PrintsAStoredRecordReadably)
{
    TempDir dir;
    std::string bytes = storedRecord();
    const std::int32_t odd[2] = {2, 100};  // a log switch of 2 logs nothing; a period beyond the range
    std::memcpy(bytes.data() + 16, &odd[0], 4);
    std::memcpy(bytes.data() + 8, &odd[1], 4);
    // Offset 60 is the user field. These bytes put a newline inside the user name.
    std::memcpy(bytes.data() + 60, "op\ner", 5);
    // Bytes appended after the record, while the printout still says 248 bytes were read.
    writeFileBytes(dir.file("ddport.sbp"), bytes + "tail");
    const auto result = printConfigCommand(dir.path());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "file: " + dir.file("ddport.sbp") +
                              " (248 bytes read, valid)\n"
                              "poll-period: 100 (outside 5..60)\n"
                              "hide-at-start: off\n"
                              "log: off (stored 2)\n"
                              "db-host: 10.0.0.5\n"
                              "db-user: op\\x0Aer\n"
                              "db-password: secret\n"
                              "state-time1-on: on\n"
                              "state-time2-on: off\n"
                              "state-time3-on: on\n"
                              "state-time4-on: off\n"
                              "state-time1: 02:00\n"
                              "state-time2: 08:00\n"
                              "state-time3: 14:00\n"
                              "state-time4: 20:00\n"
                              "auto-charge: off\n"
                              "repeat-charge: 45\n"
                              "reserved: 11111111 FFFFFFFE 7EADBEEF 0000002A\n");
}

// An empty file, a short file and a record without its marker each give exit code 1 and a stated
// reason. The default host, user and password are listed, and the file is left exactly as it was.
TEST(ConfigCommand, PrintSaysWhyARecordIsNotValid)
{
    struct Case {
        std::string bytes;
        const char* says;
    };
    std::string noMarker = storedRecord();
    // The marker is read from the last four bytes, and here they are zeroed.
    std::memset(noMarker.data() + 244, 0, 4);
    const std::vector<Case> cases = {
        {"", "(0 bytes read; no valid record, the server starts with these defaults)\n"},
        {storedRecord().substr(0, 247), "(247 bytes read; no valid record"},
        {noMarker, "(248 bytes read, marker 0x0 instead of 0x5513; no valid record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        TempDir dir;
        if (!c.bytes.empty())
            writeFileBytes(dir.file("ddport.sbp"), c.bytes);
        const auto result = printConfigCommand(dir.path());
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.out.find(c.says), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("\ndb-host: localhost\ndb-user: root\ndb-password: m618\n"), std::string::npos)
            << result.out;
        EXPECT_EQ(readFileBytes(dir.file("ddport.sbp")), c.bytes);
    }
}

TEST(ConfigCommand, WrittenRecordIsPrintedBack)
{
    TempDir dir;
    const auto written = writeConfigCommand(dir.path(), {{"db-user", "оператор"}, {"poll-period", "15"}});
    ASSERT_EQ(written.exitCode, 0);
    const auto printed = printConfigCommand(dir.path());
    EXPECT_EQ(printed.exitCode, 0);
    // Both outputs are compared from their first newline, so only their first lines may differ.
    EXPECT_EQ(written.out.substr(written.out.find('\n')), printed.out.substr(printed.out.find('\n')));
    EXPECT_NE(printed.out.find("\npoll-period: 15\n"), std::string::npos);
    EXPECT_NE(printed.out.find("\ndb-user: оператор\n"), std::string::npos);
}

TEST(ConfigCommand, EveryFieldHasAnOptionThatTakesAGoodValue)
{
    // There are 16 options. A value chosen from each option's valueName must be accepted, which
    // applyConfigEdit shows by returning an empty string.
    ASSERT_EQ(configOptions().size(), 16u);
    for (const auto& o : configOptions()) {
        SCOPED_TRACE(o.name);
        // HH:MM options get 10:10, on|off options get on, and every other option gets 10, which
        // lies inside every numeric range tested above.
        const std::string value = std::string(o.valueName) == "HH:MM"    ? "10:10"
                                  : std::string(o.valueName) == "on|off" ? "on"
                                                                         : "10";
        LiveSettings s;
        EXPECT_EQ(applyConfigEdit(o.name, value, s), "");
    }
}

}  // namespace
}  // namespace qel
