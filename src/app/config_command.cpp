/*
 * Carries out the one-shot commands on ddport.sbp and on the dead-letter file, returning stdout
 * text, stderr text and an exit code instead of printing. configOptions lists the fields that
 * become command-line options. applyConfigEdit checks one name and value and writes it into
 * LiveSettings. formatConfigRecord prints a stored ConfigRecord as "name: value" lines. Each
 * command first builds a LoadedStore, which loads the file and applies it to its settings, so
 * edits start from the stored values. The replay takes its database target from those settings.
 * Printing an invalid file falls back to the values CollectConfig gives a fresh store.
 */
#include "app/config_command.h"

#include <cstdio>
#include <cstring>

#include "app/db_hosts.h"
#include "app/event_log.h"
#include "common/clock.h"
#include "common/cp1251.h"
#include "db/dead_letters.h"
#include "db/recorder_link.h"

namespace qel {

namespace {

// formatConfigRecord also uses these bounds, to mark a stored period that lies outside them.
constexpr int kPollMin = 5, kPollMax = 60;
// The store keeps minutes * 60 within 32 bits.
constexpr long kRepeatMax = 35791394;

const char* const kFlagValues = "on|off";

// Only ASCII capitals are lowered, so "ON", "Yes" and "TRUE" match. Text like " on" or an empty
// string returns false and leaves out untouched.
bool parseFlag(std::string v, bool& out)
{
    for (char& c : v)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (const char* on : {"on", "yes", "1", "true"})
        if (v == on)
            return out = true, true;
    for (const char* off : {"off", "no", "0", "false"})
        if (v == off)
            return out = false, true;
    return false;
}

// Plain decimal digits, nothing else; false when not one or beyond limit.
bool parseNumber(const std::string& v, long limit, long& out)
{
    // Leading zeros count toward the ten digits, so "0000000005" reads as 5 but "00000000005" is
    // refused.
    if (v.empty() || v.size() > 10)
        return false;
    long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (c - '0');
    }
    if (n > limit)
        return false;
    out = n;
    return true;
}

// Needs exactly two digits, a colon and two digits, with the hour at most 23 and the minute's tens
// digit at most 5. "23:59" passes; "24:00", "12:60" and "7:30" fail.
bool isClockTime(const std::string& v)
{
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (v.size() != 5 || v[2] != ':' || !digit(v[0]) || !digit(v[1]) || !digit(v[3]) || !digit(v[4]))
        return false;
    return (v[0] - '0') * 10 + (v[1] - '0') <= 23 && v[3] <= '5';
}

// "--name "value": why"; a password is never repeated on the terminal.
std::string bad(const std::string& name, const std::string& value, const std::string& why)
{
    if (name == "db-password")
        return "--" + name + ": " + why;
    return "--" + name + " \"" + value + "\": " + why;
}

// The value is converted only to test it: into receives the UTF-8 text, and stays untouched on
// failure. Windows-1251 stores one byte per character, and one byte of the field is kept for the
// terminating zero. So a field of size N takes at most N - 1 characters.
std::string putText(const std::string& name, const std::string& value, std::size_t field, std::string& into)
{
    bool lossy = false;
    const std::string bytes = utf8ToCp1251(value, &lossy);
    if (lossy)
        return bad(name, value, "holds a character that Windows-1251 cannot store");
    if (bytes.size() > field - 1)
        return bad(name, value,
                   std::to_string(bytes.size()) + " characters, at most " + std::to_string(field - 1) + " fit");
    into = value;
    return {};
}

// Shows a stored text; bytes that would break the line are written as \xNN.
std::string shownText(const char* field, std::size_t size)
{
    // strnlen stops at size - 1, so the field's last byte is never shown, even when no zero ends
    // the text earlier.
    const std::string utf8 = cp1251ToUtf8(std::string_view(field, ::strnlen(field, size - 1)));
    std::string out;
    for (unsigned char c : utf8) {
        // Only control bytes are escaped; a stored tab shows as \x09. Bytes from 0x80 up belong to
        // UTF-8 sequences and are copied as they are.
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Any stored value other than 0 or 1 counts as off and is shown raw, for example "off (stored 2)".
std::string shownFlag(std::int32_t v)
{
    if (v == 1)
        return "on";
    if (v == 0)
        return "off";
    return "off (stored " + std::to_string(v) + ")";
}

// Members are built in declaration order, so the clock exists before the log, and the log and
// settings before the store, which takes them by reference. loadResult starts at 1, so valid()
// stays false unless LoadConfig returns 0. ApplyConfig runs even after a failed load.
struct LoadedStore {
    SystemClock clock;
    FileEventLog log{clock, "/dev/null"};  // the command never logs
    LiveSettings settings;
    ConfigStore store;
    int loadResult = 1;
    int pollPeriod = 5;

    explicit LoadedStore(const std::string& dir) : store(dir, settings, log)
    {
        loadResult = store.LoadConfig();
        store.ApplyConfig(pollPeriod);
    }
    bool valid() const { return loadResult == 0 && store.record().Marker == ConfigStore::kMarker; }
};

}  // namespace

const std::vector<ConfigOption>& configOptions()
{
    // Built once, on the first call. This order is the order of the field options in --help and of
    // the edits collected from the command line.
    static const std::vector<ConfigOption> options = [] {
        std::vector<ConfigOption> o{
            {"poll-period", "SECONDS", "Seconds between poll cycles, 5..60 (default 5)."},
            {"hide-at-start", kFlagValues, "Hide the main window at the end of start-up (default off)."},
            {"log", kFlagValues, "Write the event log svreport.txt (default off)."},
            {"db-host", "HOST", "Database server host, at most 31 characters (default localhost)."},
            {"db-user", "USER", "Database user, at most 63 characters (default root)."},
            {"db-password", "PASSWORD", "Database password, at most 31 characters, stored in plain (default m618)."},
        };
        o.push_back({"state-time1-on", kFlagValues, "Tick the first state-record time (default on)."});
        o.push_back({"state-time2-on", kFlagValues, "Tick the second state-record time (default off)."});
        o.push_back({"state-time3-on", kFlagValues, "Tick the third state-record time (default off)."});
        o.push_back({"state-time4-on", kFlagValues, "Tick the fourth state-record time (default off)."});
        o.push_back({"state-time1", "HH:MM", "The first state-record time (default 01:00)."});
        o.push_back({"state-time2", "HH:MM", "The second state-record time (default 07:00)."});
        o.push_back({"state-time3", "HH:MM", "The third state-record time (default 13:00)."});
        o.push_back({"state-time4", "HH:MM", "The fourth state-record time (default 19:00)."});
        o.push_back({"auto-charge", kFlagValues, "Automatic charging (default on)."});
        o.push_back({"repeat-charge", "MINUTES", "Repeat-charge interval in minutes, 1..35791394 (default 120)."});
        return o;
    }();
    return options;
}

// Returns an empty string when the value is applied, otherwise the message to show. Names not
// matched below get "not a field". Numbers are read first with a wide limit and then checked
// against the real range. For example, "0005" gives a poll period of 5, and "61" is refused.
std::string applyConfigEdit(const std::string& name, const std::string& value, LiveSettings& s)
{
    bool flag = false;
    long n = 0;
    if (name == "poll-period") {
        if (!parseNumber(value, 1000, n) || n < kPollMin || n > kPollMax)
            return bad(name, value, "the poll period must be a whole number of seconds from 5 to 60");
        s.pollPeriod = static_cast<int>(n);
        return {};
    }
    if (name == "repeat-charge") {
        if (!parseNumber(value, kRepeatMax, n) || n < 1)
            return bad(name, value,
                       "the repeat-charge interval must be a whole number of minutes from 1 to " +
                           std::to_string(kRepeatMax));
        // Stored as the decimal text of the number read, so leading zeros drop: "0120" becomes
        // "120".
        s.repeatChargeMin = std::to_string(n);
        return {};
    }
    if (name == "db-host")
        return putText(name, value, sizeof ConfigRecord::DbHost, s.dbHost);
    if (name == "db-user")
        return putText(name, value, sizeof ConfigRecord::DbUser, s.dbUser);
    if (name == "db-password")
        return putText(name, value, sizeof ConfigRecord::DbPassword, s.dbPassword);
    // Tries "state-time1" to "state-time4" and their "-on" forms; index i is the digit minus one.
    for (int i = 0; i < 4; ++i) {
        const std::string time = "state-time" + std::to_string(i + 1);
        if (name == time) {
            if (!isClockTime(value))
                return bad(name, value, "a time must be hh:mm, 00:00 to 23:59");
            s.stateTime[static_cast<std::size_t>(i)] = value;
            return {};
        }
        if (name == time + "-on") {
            if (!parseFlag(value, flag))
                return bad(name, value, "must be on or off");
            s.stateTimeOn[static_cast<std::size_t>(i)] = flag;
            return {};
        }
    }
    // The three remaining on/off fields are chosen by pointer, so that one parse and one error
    // message serve them all.
    bool* target = name == "hide-at-start" ? &s.hideAtStart
                   : name == "log"         ? &s.logOn
                   : name == "auto-charge" ? &s.autoCharge
                                           : nullptr;
    if (!target)
        return "--" + name + ": not a field of ddport.sbp";
    if (!parseFlag(value, flag))
        return bad(name, value, "must be on or off");
    *target = flag;
    return {};
}

// One line per field, in a fixed order and under the same names as the options. A stored poll
// period outside 5..60 is shown with a note rather than refused. The four reserved words are shown
// as 8-digit hex.
std::string formatConfigRecord(const ConfigRecord& r)
{
    std::string out;
    auto line = [&out](const std::string& name, const std::string& value) { out += name + ": " + value + "\n"; };
    std::string period = std::to_string(r.PollPeriod);
    if (r.PollPeriod < kPollMin || r.PollPeriod > kPollMax)
        period += " (outside 5..60)";
    line("poll-period", period);
    line("hide-at-start", shownFlag(r.HideAtStart));
    line("log", shownFlag(r.LogOn));
    line("db-host", shownText(r.DbHost, sizeof r.DbHost));
    line("db-user", shownText(r.DbUser, sizeof r.DbUser));
    line("db-password", shownText(r.DbPassword, sizeof r.DbPassword));
    for (int i = 0; i < 4; ++i)
        line("state-time" + std::to_string(i + 1) + "-on", shownFlag(r.StateTimeOn[i]));
    for (int i = 0; i < 4; ++i)
        line("state-time" + std::to_string(i + 1), shownText(r.StateTime[i], sizeof r.StateTime[i]));
    line("auto-charge", shownFlag(r.AutoCharge));
    line("repeat-charge", std::to_string(r.RepeatChargeMin));
    char reserved[64];
    std::snprintf(reserved, sizeof reserved, "%08X %08X %08X %08X", static_cast<unsigned>(r.reserved0[0]),
                  static_cast<unsigned>(r.reserved0[1]), static_cast<unsigned>(r.reserved1[0]),
                  static_cast<unsigned>(r.reserved1[1]));
    line("reserved", reserved);
    return out;
}

// Every edit is checked before anything is saved, and each failing one gets its own line. Any
// failure ends with "nothing written" and exit code 2. A failed save gives exit code 1 and only
// lastSaveError. On success, out shows the record as it was saved.
ConfigCommandResult writeConfigCommand(const std::string& dir, const ConfigEdits& edits)
{
    ConfigCommandResult result;
    LoadedStore loaded(dir);
    for (const auto& [name, value] : edits)
        if (std::string why = applyConfigEdit(name, value, loaded.settings); !why.empty())
            result.err += "qel-server: " + why + "\n";
    if (!result.err.empty()) {
        result.err += "qel-server: nothing written to " + loaded.store.path() + "\n";
        result.exitCode = 2;
        return result;
    }
    if (!loaded.store.SaveConfig()) {
        result.err = "qel-server: " + loaded.store.lastSaveError + "\n";
        result.exitCode = 1;
        return result;
    }
    // Only a stored text the code page cannot hold comes back cut; say so.
    if (!loaded.store.saveNotice.empty())
        result.err = "qel-server: " + loaded.store.saveNotice + "\n";
    result.out = "file: " + loaded.store.path() + " (written)\n" + formatConfigRecord(loaded.store.record());
    return result;
}

// The target comes from the stored settings together with the --db-hosts list. A failed replay
// gives exit code 1; otherwise the exit code is 1 only when a statement is still refused.
ConfigCommandResult replayDeadLettersCommand(const std::string& dir, const std::string& path,
                                             const std::vector<DbHost>& dbHosts)
{
    ConfigCommandResult result;
    LoadedStore loaded(dir);
    const DbTarget target = DatabaseTarget(loaded.settings, dbHosts);
    const std::unique_ptr<RecorderLink> link = MakeMariaDbLink();
    const DeadLetterReplay r = ReplayDeadLetters(*link, target, path);
    if (!r.ok) {
        result.err = "qel-serverd: " + cp1251ToUtf8(r.message) + "\n";
        result.exitCode = 1;
        return result;
    }
    // Nothing to do: the replay's own message is shown when there is one, with exit code 0.
    if (r.entries == 0 && r.skippedBytes == 0) {
        result.out = (r.message.empty() ? path + ": nothing to replay" : cp1251ToUtf8(r.message)) + "\n";
        return result;
    }
    result.out = path + ": " + std::to_string(r.entries) + " refused statements, " + std::to_string(r.written) +
                 " written, " + std::to_string(r.stillRefused) + " still refused" +
                 (r.stillRefused > 0 ? " (back in the file with the new reason)" : "") +
                 (r.finishedEarlier ? " (finishing a replay that was broken off after its commit)" : "") + "\n";
    // Unreadable bytes are reported but do not change the exit code.
    if (r.skippedBytes > 0)
        result.err += "qel-serverd: " + std::to_string(r.skippedBytes) + " bytes of " + path +
                      " were no whole entry; they are kept in " + path + ".unread-*\n";
    if (!r.message.empty())
        result.err += "qel-serverd: " + cp1251ToUtf8(r.message) + "\n";
    result.exitCode = r.stillRefused > 0 ? 1 : 0;
    return result;
}

// A valid record is printed with exit code 0. Otherwise the fault is described and the defaults
// the server would start with are printed, with exit code 1. statusField supplies the byte count
// shown.
ConfigCommandResult printConfigCommand(const std::string& dir)
{
    ConfigCommandResult result;
    LoadedStore loaded(dir);
    const std::string path = loaded.store.path();
    const std::string bytes = loaded.store.statusField;
    if (loaded.valid()) {
        result.out =
            "file: " + path + " (" + bytes + " bytes read, valid)\n" + formatConfigRecord(loaded.store.record());
        return result;
    }
    std::string why = bytes + " bytes read";
    // The marker is compared only when the load itself returned 0, meaning the file was read but
    // is not a configuration record.
    if (loaded.loadResult == 0) {
        char marker[64];
        std::snprintf(marker, sizeof marker, ", marker 0x%X instead of 0x%X",
                      static_cast<unsigned>(loaded.store.record().Marker), static_cast<unsigned>(ConfigStore::kMarker));
        why += marker;
    }
    // What the server starts with instead: the dialog's defaults.
    SystemClock clock;
    FileEventLog log(clock, "/dev/null");
    LiveSettings defaults;
    ConfigStore fresh(dir, defaults, log);
    fresh.CollectConfig();
    result.out = "file: " + path + " (" + why + "; no valid record, the server starts with these defaults)\n" +
                 formatConfigRecord(fresh.record());
    result.exitCode = 1;
    return result;
}

}  // namespace qel
