/*
 * Exercises ConfigStore, which keeps the service settings as one fixed 248-byte binary record in
 * ddport.sbp. LoadConfig reads the file into the record and puts the number of bytes read in
 * statusField. ApplyConfig then copies a marked record into LiveSettings, the event log switch and
 * the caller's poll period. SaveConfig collects LiveSettings back into the record and writes it
 * through a temporary file, reporting cuts in saveNotice and failures in lastSaveError and an
 * optional error sink. The tests build raw record bytes with putWord to reach values the dialog
 * never writes.
 */
#include "app/config_store.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include <QString>

#include <gtest/gtest.h>

#include "support/fakes.h"
#include "support/temp_dir.h"

namespace qel {
namespace {

using test::readFileBytes;
using test::TempDir;
using test::writeFileBytes;

// Reads the native-endian 32-bit word at offset; memcpy avoids a misaligned read from the string
// buffer, and the caller must keep offset + 4 within bytes.
std::int32_t wordAt(const std::string& bytes, std::size_t offset)
{
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Overwrites four bytes in place; nothing grows the string, so it must already reach offset + 4.
void putWord(std::string& bytes, std::size_t offset, std::int32_t v)
{
    std::memcpy(bytes.data() + offset, &v, 4);
}

// A valid record as the dialog would have saved it, with given reserved words.
std::string validRecordBytes()
{
    // Record layout as used here: reserved words at 0, 4, 20 and 24, PollPeriod at 8, HideAtStart
    // at 12, LogOn at 16, zero-padded texts of 32, 64 and 32 bytes at 28, 60 and 124, four
    // StateTimeOn words from 156, four 16-byte times from 172, AutoCharge at 236, RepeatChargeMin
    // at 240 and the marker at 244.
    std::string b(248, '\0');
    putWord(b, 0, 0x11111111);
    putWord(b, 4, -2);
    putWord(b, 8, 12);
    putWord(b, 12, 1);
    putWord(b, 16, 1);
    putWord(b, 20, 0x7EADBEEF);
    putWord(b, 24, 42);
    std::memcpy(b.data() + 28, "dbhost", 6);
    std::memcpy(b.data() + 60, "\xEE\xEF\xE5\xF0\xE0\xF2\xEE\xF0", 8);  // "оператор"
    std::memcpy(b.data() + 124, "secret", 6);
    // StateTimeOn stored as 0, 1, 1, 0 becomes the boxes false, true, true, false after
    // ApplyConfig.
    putWord(b, 156, 0);
    putWord(b, 160, 1);
    putWord(b, 164, 1);
    putWord(b, 168, 0);
    const char* times[4] = {"00:15", "06:45", "12:00", "23:59"};
    for (int i = 0; i < 4; ++i)
        std::memcpy(b.data() + 172 + 16 * i, times[i], 5);
    putWord(b, 236, 0);
    putWord(b, 240, 30);
    putWord(b, 244, 0x5513);
    return b;
}

// Members are built in declaration order, so dir and clock must stay above log and store, which
// take the directory's paths and the clock when constructed. pollPeriod is the int that
// ApplyConfig updates by reference; it starts at 5.
class ConfigStoreTest : public ::testing::Test {
protected:
    TempDir dir;
    test::FakeClock clock;
    FileEventLog log{clock, dir.file("svreport.txt")};
    LiveSettings settings;
    ConfigStore store{dir.path(), settings, log};
    int pollPeriod = 5;
};

TEST_F(ConfigStoreTest, FileLivesInTheGivenDirectory)
{
    // The file name goes after the directory, with a slash added only when the directory lacks
    // one; an empty directory leaves the bare name.
    EXPECT_EQ(store.path(), dir.path() + "/ddport.sbp");
    LiveSettings s;
    EXPECT_EQ(ConfigStore("", s, log).path(), "ddport.sbp");
    EXPECT_EQ(ConfigStore("/opt/qel/", s, log).path(), "/opt/qel/ddport.sbp");
}

TEST_F(ConfigStoreTest, FreshInstallationKeepsTheDefaults)
{
    // With no file, LoadConfig returns 1 with 0 bytes read, and ApplyConfig then leaves every
    // setting and the log switch as constructed.
    EXPECT_EQ(store.LoadConfig(), 1);
    EXPECT_EQ(store.statusField, "0");
    store.ApplyConfig(pollPeriod);
    const LiveSettings defaults;
    EXPECT_EQ(settings.dbHost, "localhost");
    EXPECT_EQ(settings.dbUser, "root");
    EXPECT_EQ(settings.dbPassword, "m618");
    EXPECT_EQ(settings.pollPeriod, 5);
    EXPECT_EQ(settings.stateTime, defaults.stateTime);
    EXPECT_EQ(settings.stateTimeOn, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_TRUE(settings.autoCharge);
    EXPECT_EQ(settings.repeatChargeMin, "120");
    EXPECT_FALSE(settings.logOn);
    EXPECT_FALSE(settings.hideAtStart);
    EXPECT_EQ(pollPeriod, 5);
    EXPECT_EQ(log.logSwitch, 0);
}

TEST_F(ConfigStoreTest, StoredRecordIsAppliedToEveryControl)
{
    writeFileBytes(store.path(), validRecordBytes());
    ASSERT_EQ(store.LoadConfig(), 0);
    EXPECT_EQ(store.statusField, "248");
    store.ApplyConfig(pollPeriod);
    // A stored period of 12 lies inside 0..60, so both the running period and the setting take it
    // unchanged.
    EXPECT_EQ(pollPeriod, 12);
    EXPECT_EQ(settings.pollPeriod, 12);
    EXPECT_TRUE(settings.hideAtStart);
    EXPECT_TRUE(settings.logOn);
    EXPECT_EQ(log.logSwitch, 1);
    EXPECT_EQ(settings.dbHost, "dbhost");
    // The stored user bytes are in the single-byte code page and come back as UTF-8.
    EXPECT_EQ(settings.dbUser, "оператор");
    EXPECT_EQ(settings.dbPassword, "secret");
    EXPECT_EQ(settings.stateTimeOn, (std::array<bool, 4>{false, true, true, false}));
    EXPECT_EQ(settings.stateTime, (std::array<std::string, 4>{"00:15", "06:45", "12:00", "23:59"}));
    EXPECT_FALSE(settings.autoCharge);
    EXPECT_EQ(settings.repeatChargeMin, "30");
}

TEST_F(ConfigStoreTest, SaveThenLoadRestoresEveryControlAndTheReservedWords)
{
    // Loading first gives the record the reserved words from validRecordBytes; LiveSettings has no
    // field for them, so saving must carry them over from the record.
    writeFileBytes(store.path(), validRecordBytes());
    store.LoadConfig();
    store.ApplyConfig(pollPeriod);

    // Cyrillic, quotes, backslashes and printf-like percent signs check that texts pass as plain
    // bytes, converted only between UTF-8 and the code page.
    settings.dbHost = "сервер-бд";
    settings.dbUser = "user \"x\" \\ 'y'";
    settings.dbPassword = "p%d%s";
    settings.hideAtStart = false;
    settings.logOn = false;
    settings.pollPeriod = 60;
    settings.stateTimeOn = {true, false, false, true};
    settings.stateTime = {"01:01", "02:02", "03:03", "04:04"};
    settings.autoCharge = true;
    settings.repeatChargeMin = "7";
    ASSERT_TRUE(store.SaveConfig()) << store.lastSaveError;
    // An empty saveNotice means no text was cut or replaced.
    EXPECT_TRUE(store.saveNotice.empty()) << store.saveNotice;

    const std::string bytes = readFileBytes(store.path());
    ASSERT_EQ(bytes.size(), 248u);
    EXPECT_EQ(wordAt(bytes, 0), 0x11111111);
    EXPECT_EQ(wordAt(bytes, 4), -2);
    EXPECT_EQ(wordAt(bytes, 20), 0x7EADBEEF);
    EXPECT_EQ(wordAt(bytes, 24), 42);
    EXPECT_EQ(wordAt(bytes, 8), 60);
    EXPECT_EQ(wordAt(bytes, 244), 0x5513);
    // The nine characters of the host take nine bytes and a NUL on disk, where UTF-8 would need
    // seventeen.
    EXPECT_EQ(bytes.substr(28, 10), std::string("\xF1\xE5\xF0\xE2\xE5\xF0-\xE1\xE4\0", 10)) << "cp1251 on disk";

    LiveSettings restored;
    FileEventLog log2(clock, dir.file("other.txt"));
    // A second store reads the same file into fresh settings and its own log.
    ConfigStore again(dir.path(), restored, log2);
    ASSERT_EQ(again.LoadConfig(), 0);
    int period = 5;
    again.ApplyConfig(period);
    EXPECT_EQ(period, 60);
    EXPECT_EQ(restored.dbHost, settings.dbHost);
    EXPECT_EQ(restored.dbUser, settings.dbUser);
    EXPECT_EQ(restored.dbPassword, settings.dbPassword);
    EXPECT_EQ(restored.hideAtStart, false);
    EXPECT_EQ(restored.logOn, false);
    EXPECT_EQ(log2.logSwitch, 0);
    EXPECT_EQ(restored.pollPeriod, 60);
    EXPECT_EQ(restored.stateTimeOn, settings.stateTimeOn);
    EXPECT_EQ(restored.stateTime, settings.stateTime);
    EXPECT_EQ(restored.autoCharge, true);
    EXPECT_EQ(restored.repeatChargeMin, "7");
    // Every byte of the two records must match, reserved words included.
    EXPECT_EQ(std::memcmp(&again.record(), &store.record(), sizeof(ConfigRecord)), 0);
}

TEST_F(ConfigStoreTest, SavingDoesNotChangeTheRunningPollPeriod)
{
    // SaveConfig writes settings.pollPeriod to the file, but the caller's running period changes
    // only through ApplyConfig and stays 5.
    store.ApplyConfig(pollPeriod);
    settings.pollPeriod = 30;
    ASSERT_TRUE(store.SaveConfig());
    EXPECT_EQ(pollPeriod, 5);
}

TEST_F(ConfigStoreTest, LongerFileIsAcceptedShorterOneRejected)
{
    // 300 bytes: the first 248 are used and the tail is ignored, so the count shown stays 248.
    writeFileBytes(store.path(), validRecordBytes() + std::string(52, '\xAB'));
    EXPECT_EQ(store.LoadConfig(), 0);
    EXPECT_EQ(store.statusField, "248");
    store.ApplyConfig(pollPeriod);
    EXPECT_EQ(pollPeriod, 12);

    LiveSettings fresh;
    // Both stores use the same directory, so shortStore reads the 247-byte file written through
    // store.path().
    ConfigStore shortStore(dir.path(), fresh, log);
    writeFileBytes(store.path(), validRecordBytes().substr(0, 247));
    EXPECT_EQ(shortStore.LoadConfig(), 1);
    EXPECT_EQ(shortStore.statusField, "247");
    // A short read leaves Marker at zero, so ApplyConfig keeps the defaults.
    EXPECT_EQ(shortStore.record().Marker, 0);
    int period = 5;
    shortStore.ApplyConfig(period);
    EXPECT_EQ(period, 5);
    EXPECT_EQ(fresh.dbHost, "localhost");
}

TEST_F(ConfigStoreTest, ShortFileAfterAGoodOneKeepsTheRecordButMarksItInvalid)
{
    writeFileBytes(store.path(), validRecordBytes());
    ASSERT_EQ(store.LoadConfig(), 0);
    writeFileBytes(store.path(), "short");
    // After a short read the earlier record's values stay and only Marker is cleared, so
    // ApplyConfig treats it as an unmarked record.
    EXPECT_EQ(store.LoadConfig(), 1);
    EXPECT_EQ(store.statusField, "5");
    EXPECT_EQ(store.record().PollPeriod, 12);
    EXPECT_EQ(store.record().Marker, 0);
}

TEST_F(ConfigStoreTest, OnlyStoredLogOnOneSwitchesLoggingOn)
{
    // The log switch takes the stored word as it is, 2 and -1 included, yet only 1 lets WriteLog
    // create the log file; the file is removed each round so the next check starts without it.
    for (const std::int32_t stored : {0, 1, 2, -1}) {
        std::string bytes = validRecordBytes();
        putWord(bytes, 16, stored);
        writeFileBytes(store.path(), bytes);
        LiveSettings s;
        FileEventLog l(clock, dir.file("log.txt"));
        ConfigStore cs(dir.path(), s, l);
        ASSERT_EQ(cs.LoadConfig(), 0);
        int period = 5;
        cs.ApplyConfig(period);
        EXPECT_EQ(s.logOn, stored == 1) << stored;
        EXPECT_EQ(l.logSwitch, stored) << "copied as stored";
        l.WriteLog("Start  Programm");
        EXPECT_EQ(std::filesystem::exists(dir.file("log.txt")), stored == 1) << stored;
        std::filesystem::remove(dir.file("log.txt"));
    }
}

TEST_F(ConfigStoreTest, OnlyAStoredOneChecksABox)
{
    for (const std::int32_t stored : {0, 1, 2, -1}) {
        SCOPED_TRACE(stored);
        std::string bytes = validRecordBytes();
        putWord(bytes, 12, stored);  // HideAtStart
        for (int i = 0; i < 4; ++i)
            putWord(bytes, 156 + 4 * i, stored);  // StateTimeOn
        putWord(bytes, 236, stored);              // AutoCharge
        writeFileBytes(store.path(), bytes);
        LiveSettings s;
        // Every box starts ticked, so a box left ticked for 2 or -1 would show any nonzero word
        // being read as on.
        s.hideAtStart = s.autoCharge = true;
        s.stateTimeOn = {true, true, true, true};
        ConfigStore cs(dir.path(), s, log);
        ASSERT_EQ(cs.LoadConfig(), 0);
        int period = 5;
        cs.ApplyConfig(period);
        EXPECT_EQ(s.hideAtStart, stored == 1);
        EXPECT_EQ(s.autoCharge, stored == 1);
        for (bool on : s.stateTimeOn)
            EXPECT_EQ(on, stored == 1);
    }
}

TEST_F(ConfigStoreTest, FailedSaveKeepsTheLastGoodFile)
{
    settings.dbHost = "first";
    ASSERT_TRUE(store.SaveConfig());
    const std::string good = readFileBytes(store.path());
    ASSERT_EQ(good.size(), 248u);

    // A directory in the temporary file's place makes the write fail before the real file is
    // replaced, so the previous 248 bytes must survive.
    std::filesystem::create_directory(store.path() + ".tmp");  // the new file cannot be written
    settings.dbHost = "second";
    EXPECT_FALSE(store.SaveConfig());
    EXPECT_EQ(readFileBytes(store.path()), good);
    std::filesystem::remove(store.path() + ".tmp");
    EXPECT_TRUE(store.SaveConfig());
    EXPECT_NE(readFileBytes(store.path()), good);
    // A successful save leaves no temporary file behind.
    EXPECT_FALSE(std::filesystem::exists(store.path() + ".tmp"));
}

TEST_F(ConfigStoreTest, SavedFileKeepsItsPermissions)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(store.SaveConfig());
    for (const auto mode : {fs::perms::owner_read | fs::perms::owner_write,
                            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
        // Each mode is set on the existing file before saving, and the replacement file must come
        // out with the same permission bits.
        fs::permissions(store.path(), mode);
        settings.dbPassword = "changed";
        ASSERT_TRUE(store.SaveConfig());
        EXPECT_EQ(fs::status(store.path()).permissions(), mode);
    }
}

TEST_F(ConfigStoreTest, RecordWithoutMarkerIsNotApplied)
{
    std::string bytes = validRecordBytes();
    // One off from the marker: the record loads with 0 but is not applied.
    putWord(bytes, 244, 0x5512);
    writeFileBytes(store.path(), bytes);
    EXPECT_EQ(store.LoadConfig(), 0);
    store.ApplyConfig(pollPeriod);
    EXPECT_EQ(pollPeriod, 5);
    EXPECT_EQ(settings.dbHost, "localhost");
    EXPECT_EQ(log.logSwitch, 0);
}

TEST_F(ConfigStoreTest, StoredPollPeriodGoesToTheMainWindowUpToSixtySeconds)
{
    // 0..60 as stored; longer ones would hold the poll cycles off for years, negative
    // ones for ever: they run as 60 and 5 and the service list says so (the event log
    // keeps to its own messages).
    struct Case {
        std::int32_t stored;
        int period;
        int upDown;
        const char* told;
    };
    // The running period is capped at 60 above and set to 5 for negatives, while the setting never
    // goes below 5, so a stored 0 or 3 runs as given but shows 5.
    const Case cases[] = {
        {0, 0, 5, nullptr},
        {3, 3, 5, nullptr},
        {60, 60, 60, nullptr},
        {61, 60, 60, "ddport.sbp: период опроса 61 с вне 0..60; взят 60 с"},
        {100000, 60, 60, "ddport.sbp: период опроса 100000 с вне 0..60; взят 60 с"},
        {2147483647, 60, 60, "ddport.sbp: период опроса 2147483647 с вне 0..60; взят 60 с"},
        {-7, 5, 5, "ddport.sbp: период опроса -7 с вне 0..60; взят 5 с"},
    };
    for (const Case& c : cases) {
        test::RecordingLines lines;
        Views views;
        views.serviceList = &lines;
        store.setViews(&views);
        // Removing the event log each round makes the check below see only this round's writes.
        std::filesystem::remove(log.path());
        std::string bytes = validRecordBytes();  // logging on
        putWord(bytes, 8, c.stored);
        writeFileBytes(store.path(), bytes);
        ASSERT_EQ(store.LoadConfig(), 0);
        int period = 5;
        store.ApplyConfig(period);
        EXPECT_EQ(period, c.period) << c.stored;
        EXPECT_EQ(settings.pollPeriod, c.upDown) << c.stored;
        if (c.told) {
            EXPECT_EQ(lines.lines, std::vector<std::string>{c.told});
            // The range message goes to the service list only, never into the event log file.
            EXPECT_EQ(readFileBytes(log.path()).find("ddport.sbp"), std::string::npos) << c.stored;
        } else {
            EXPECT_TRUE(lines.lines.empty()) << c.stored;
        }
    }
}

TEST_F(ConfigStoreTest, AFileThatCannotBeUsedAsItStandsIsToldInTheServiceList)
{
    const std::string valid = validRecordBytes();
    std::string unmarked = valid;
    // A different last word leaves the record readable but unmarked.
    putWord(unmarked, 244, 0x1355);
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        int result;
        const char* status;
        bool applied;
        const char* told;
    };
    // Builds a writer that puts fixed content at the given path.
    const auto bytes = [](std::string b) { return [b](const std::string& p) { writeFileBytes(p, b); }; };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, 1, "0", false,
         "ddport.sbp: файла нет; действуют настройки по умолчанию"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1, "0", false,
         "ddport.sbp: FIFO, а не файл; действуют настройки по умолчанию"},
        {"directory", [](const std::string& p) { std::filesystem::create_directory(p); }, 1, "0", false,
         "ddport.sbp: каталог, а не файл; действуют настройки по умолчанию"},
        {"empty", bytes(""), 1, "0", false, "ddport.sbp: прочитано 0 байт из 248; действуют настройки по умолчанию"},
        {"short", bytes(valid.substr(0, 247)), 1, "247", false,
         "ddport.sbp: прочитано 247 байт из 248; действуют настройки по умолчанию"},
        {"long", bytes(valid + std::string(52, 'x')), 0, "248", true,
         "ddport.sbp: файл длиннее 248 байт; взяты первые 248"},
        {"random", bytes(unmarked), 0, "248", false,
         "ddport.sbp: в записи нет отметки сохранённой конфигурации; действуют настройки по умолчанию"},
        {"saved by the dialog", bytes(valid), 0, "248", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all clears whatever the previous case left there, a file, FIFO or directory, so
        // each case starts with nothing at the path.
        std::filesystem::remove_all(store.path());
        c.make(store.path());
        test::RecordingLines lines;
        Views views;
        views.serviceList = &lines;
        LiveSettings s;
        // Fresh settings for each case, so dbHost shows whether this case's record was applied.
        ConfigStore cs(dir.path(), s, log);
        cs.setViews(&views);
        EXPECT_EQ(cs.LoadConfig(), c.result);
        EXPECT_EQ(cs.statusField, c.status);
        int period = 5;
        cs.ApplyConfig(period);
        EXPECT_EQ(s.dbHost, c.applied ? "dbhost" : "localhost");
        EXPECT_EQ(lines.lines, c.told ? std::vector<std::string>{c.told} : std::vector<std::string>{});
    }
    std::filesystem::remove_all(store.path());
}

TEST_F(ConfigStoreTest, LogBoxSwitchesLoggingAtOnce)
{
    // The checkbox handler sets the log switch and the setting together, without a save.
    store.onCheckLog(true);
    EXPECT_EQ(log.logSwitch, 1);
    EXPECT_TRUE(settings.logOn);
    store.onCheckLog(false);
    EXPECT_EQ(log.logSwitch, 0);
    EXPECT_FALSE(settings.logOn);
}

TEST_F(ConfigStoreTest, RepeatChargeIsAtLeastOneMinuteWhenSaved)
{
    struct Case {
        const char* field;
        int secondsBefore;
        const char* saved;
        std::int32_t stored;
    };
    // The field is read as minutes with leading spaces and trailing junk ignored, so " 7x" gives 7
    // minutes, 420 seconds, and text without a number gives 0. Saving raises anything below 1 to 1
    // and writes the text back. The eleven-digit field is capped at 35791394 minutes, whose
    // 2147483640 seconds still fit a 32-bit int.
    const Case cases[] = {
        {"0", 0, "1", 1},
        {"-5", 60, "1", 1},
        {"120", 7200, "120", 120},
        {"abc", 0, "1", 1},
        {" 7x", 420, "7", 7},
        {"", 0, "1", 1},
        {"99999999999", 35791394 * 60, "35791394", 35791394},
    };
    for (const Case& c : cases) {
        settings.repeatChargeMin = c.field;
        EXPECT_EQ(RepeatChargeSeconds(settings), c.secondsBefore) << c.field;
        ASSERT_TRUE(store.SaveConfig());
        EXPECT_EQ(settings.repeatChargeMin, c.saved) << c.field;
        EXPECT_EQ(store.record().RepeatChargeMin, c.stored) << c.field;
        EXPECT_EQ(wordAt(readFileBytes(store.path()), 240), c.stored) << c.field;
    }
}

TEST_F(ConfigStoreTest, OverlongTextsAreCutToTheirFields)
{
    settings.dbHost = std::string(40, 'h');
    settings.dbUser = "";
    for (int i = 0; i < 70; ++i)
        settings.dbUser += "ж";  // two bytes in UTF-8, one in cp1251
    settings.dbPassword = std::string(31, 'p');
    ASSERT_TRUE(store.SaveConfig());

    // The 32-byte host field holds 31 characters and a NUL, so 40 are cut to 31, and the setting
    // shows what was kept.
    EXPECT_EQ(settings.dbHost, std::string(31, 'h'));
    std::string user63;
    for (int i = 0; i < 63; ++i)
        user63 += "ж";
    EXPECT_EQ(settings.dbUser, user63) << "63 characters, none split";
    EXPECT_EQ(settings.dbPassword, std::string(31, 'p')) << "exactly the limit is kept";
    // saveNotice names each field that was cut; the password at exactly 31 is not named.
    EXPECT_NE(store.saveNotice.find("host"), std::string::npos);
    EXPECT_NE(store.saveNotice.find("Логин"), std::string::npos);
    EXPECT_EQ(store.saveNotice.find("Пароль"), std::string::npos);

    const std::string bytes = readFileBytes(store.path());
    EXPECT_EQ(bytes.substr(28, 32), std::string(31, 'h') + '\0');
    // The 70 letters take two bytes each in UTF-8 but are cut by their one-byte code-page length,
    // to 63 and a NUL.
    EXPECT_EQ(bytes.substr(60, 64), std::string(63, '\xE6') + '\0');
    EXPECT_EQ(bytes.substr(124, 32), std::string(31, 'p') + '\0');
}

TEST_F(ConfigStoreTest, CharactersOutsideTheCodePageAreReported)
{
    settings.dbPassword = "pass中";
    ASSERT_TRUE(store.SaveConfig());
    // A character the code page lacks is stored as '?', and the setting shows the replacement.
    EXPECT_EQ(settings.dbPassword, "pass?");
    EXPECT_NE(store.saveNotice.find("Пароль"), std::string::npos);
}

TEST_F(ConfigStoreTest, ShorterTextLeavesNoTailOfTheOldOne)
{
    settings.dbPassword = "a-much-longer-password";
    ASSERT_TRUE(store.SaveConfig());
    settings.dbPassword = "abc";
    ASSERT_TRUE(store.SaveConfig());
    // The field is zero-filled after the new text, so no bytes of the longer old password remain.
    EXPECT_EQ(readFileBytes(store.path()).substr(124, 32), std::string("abc") + std::string(29, '\0'));
}

TEST_F(ConfigStoreTest, FileThatCannotBeWrittenIsReported)
{
    test::RecordingErrors errors;
    LiveSettings s;
    // A directory that does not exist, with a recording error sink as the fourth argument.
    ConfigStore missingDir(dir.file("no/such/dir"), s, log, &errors);
    s.pollPeriod = 25;
    s.repeatChargeMin = "-1";
    EXPECT_FALSE(missingDir.SaveConfig());
    EXPECT_NE(missingDir.lastSaveError.find(missingDir.path()), std::string::npos) << missingDir.lastSaveError;
    EXPECT_NE(missingDir.lastSaveError.find("не сохранены"), std::string::npos);
    // The record is still collected when the write fails, marker and poll period included, and the
    // repeat charge of -1 is raised to 1.
    EXPECT_EQ(missingDir.record().Marker, ConfigStore::kMarker) << "the record stays as collected";
    EXPECT_EQ(missingDir.record().PollPeriod, 25);
    EXPECT_EQ(s.repeatChargeMin, "1");
    // One report, labelled with the method name, shown once.
    ASSERT_EQ(errors.reports.size(), 1u);
    EXPECT_EQ(errors.reports[0].label, "SaveConfig");
    EXPECT_EQ(errors.shown, 1);

    // The file's place taken by a directory; a later good save clears the message.
    std::filesystem::create_directory(store.path());
    EXPECT_FALSE(store.SaveConfig());
    EXPECT_FALSE(store.lastSaveError.empty());
    std::filesystem::remove(store.path());
    // A later successful save empties lastSaveError.
    EXPECT_TRUE(store.SaveConfig());
    EXPECT_TRUE(store.lastSaveError.empty());
}

bool isValidUtf8(const std::string& s)
{
    // Qt replaces invalid UTF-8 sequences when decoding, so the round trip gives back the input
    // only when it was valid UTF-8.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toStdString() == s;
}

TEST_F(ConfigStoreTest, AnyFileContentIsSafe)
{
    // A fixed seed gives every run the same 400 contents of up to 600 bytes.
    std::mt19937 rng(20240131);
    for (int round = 0; round < 400; ++round) {
        std::uniform_int_distribution<int> sizeDist(0, 600);
        std::string bytes(static_cast<std::size_t>(sizeDist(rng)), '\0');
        for (char& b : bytes)
            b = static_cast<char>(rng());
        if (round % 2 == 0 && bytes.size() >= 248)
            putWord(bytes, 244, 0x5513);  // make most of them applied
        writeFileBytes(store.path(), bytes);

        LiveSettings s;
        FileEventLog l(clock, dir.file("svreport.txt"));
        ConfigStore cs(dir.path(), s, l);
        const int rc = cs.LoadConfig();
        // Every file of 248 bytes or more loads with 0, whatever its bytes.
        EXPECT_EQ(rc, bytes.size() >= 248 ? 0 : 1);
        // statusField shows the bytes read, at most 248.
        EXPECT_EQ(cs.statusField, std::to_string(std::min<std::size_t>(bytes.size(), 248)));
        int period = 5;
        cs.ApplyConfig(period);
        for (const std::string* t : {&s.dbHost, &s.dbUser, &s.dbPassword, &s.stateTime[0], &s.stateTime[3]})
            EXPECT_TRUE(isValidUtf8(*t));
        // 31 host characters of at most three UTF-8 bytes each bound the converted host at 93
        // bytes.
        EXPECT_LE(s.dbHost.size(), 31u * 3);
        // Whatever poll period was stored, the setting stays within 5..60.
        EXPECT_GE(s.pollPeriod, 5);
        EXPECT_LE(s.pollPeriod, 60);
        // And saving what came in gives a record that loads back the same.
        ASSERT_TRUE(cs.SaveConfig());
        LiveSettings back;
        ConfigStore again(dir.path(), back, l);
        ASSERT_EQ(again.LoadConfig(), 0);
        again.ApplyConfig(period);
        // Texts, times and the repeat charge must come back as the first load produced them.
        EXPECT_EQ(back.dbHost, s.dbHost);
        EXPECT_EQ(back.dbPassword, s.dbPassword);
        EXPECT_EQ(back.stateTime, s.stateTime);
        EXPECT_EQ(back.repeatChargeMin, s.repeatChargeMin);
    }
}

}  // namespace
}  // namespace qel
