#pragma once
// ddport.sbp, the 248-byte configuration record beside the executable, and the
// handlers of the configuration dialog that read and write it. The dialog's controls
// are the live settings; only the poll period and the log switch are copied out of
// the record at start-up.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/event_log.h"
#include "app/platform.h"
#include "common/live_settings.h"
#include "common/sinks.h"

namespace qel {

class MariaDbConnection;
struct Views;

// The file is this record byte for byte: little-endian 32-bit integers, texts
// NUL-terminated Windows-1251.
struct ConfigRecord {
    std::int32_t reserved0[2];  // never read or set; kept as loaded
    std::int32_t PollPeriod;    // seconds between poll-cycle requests
    std::int32_t HideAtStart;   // 1 = hide the main window after start-up
    std::int32_t LogOn;         // stored log switch, 1 = on
    std::int32_t reserved1[2];  // as reserved0
    char DbHost[32];
    char DbUser[64];
    char DbPassword[32];
    std::int32_t StateTimeOn[4];   // 1 = that state-record time is on
    char StateTime[4][16];         // "hh:mm"
    std::int32_t AutoCharge;       // 1 = automatic charging
    std::int32_t RepeatChargeMin;  // repeat-charge interval, minutes, >= 1 when saved
    std::int32_t Marker;           // kMarker in a record saved by the dialog
};
static_assert(sizeof(ConfigRecord) == 248);
static_assert(offsetof(ConfigRecord, PollPeriod) == 8);
static_assert(offsetof(ConfigRecord, HideAtStart) == 12);
static_assert(offsetof(ConfigRecord, LogOn) == 16);
static_assert(offsetof(ConfigRecord, reserved1) == 20);
static_assert(offsetof(ConfigRecord, DbHost) == 28);
static_assert(offsetof(ConfigRecord, DbUser) == 60);
static_assert(offsetof(ConfigRecord, DbPassword) == 124);
static_assert(offsetof(ConfigRecord, StateTimeOn) == 156);
static_assert(offsetof(ConfigRecord, StateTime) == 172);
static_assert(offsetof(ConfigRecord, AutoCharge) == 236);
static_assert(offsetof(ConfigRecord, RepeatChargeMin) == 240);
static_assert(offsetof(ConfigRecord, Marker) == 244);
static_assert(std::endian::native == std::endian::little, "ddport.sbp is copied in and out as it lies in memory");

class ConfigStore {
public:
    static constexpr std::int32_t kMarker = 0x5513;
    static constexpr const char* kFileName = "ddport.sbp";

    // dir: where ddport.sbp lives (the executable's directory, or --dir). errors, when
    // given, also receives a report when the file cannot be written.
    ConfigStore(std::string dir, LiveSettings& settings, FileEventLog& log, ErrorSink* errorsOrNull = nullptr);

    std::string path() const;

    // Reads up to 248 bytes. 0 when a complete record was read and copied; 1 otherwise,
    // the record then left as it was but marked invalid. statusField := bytes read.
    // Anything but a regular file under the name counts as no file and is never waited
    // on. Whatever keeps the file from being used as it stands (no file, a short, long
    // or unmarked one) is said in the service list.
    int LoadConfig();
    // The same for the bytes of a file already read (all of them, however many).
    int LoadConfigBytes(const std::uint8_t* data, std::size_t size);
    // Only for a record with the marker: the dialog's controls, the log switch (as
    // stored: only 1 logs) and the main window's poll period: as stored for 0..60, 60
    // for a longer one and 5 for a negative one, either said in the service list and
    // the event log.
    void ApplyConfig(int& pollPeriod);
    // What "Сохранить" does before the write: the controls into the record (cut texts
    // noted in saveNotice, the repeat-charge minutes made at least 1) and the marker set.
    void CollectConfig();
    // "Сохранить": collects the controls into the record and writes the file. Texts
    // longer than their field are cut (saveNotice says so, the field shows what was
    // kept); repeat-charge minutes below 1 become 1. false and lastSaveError when the
    // file cannot be written; the record in memory stays as collected. A file replaced
    // keeps its permissions and owner.
    bool SaveConfig();

    // The log box clicked (or set by the program): the log switch follows at once.
    void onCheckLog(bool checked);
    // The outcome of "Тест" (a connect with the dialog's texts): statusField "Подключено"
    // or "Ошибка".
    void showTestResult(bool connected);

    // The autostart entry the "АВТО ПУСК" box shows; without one the box stays off.
    void useAutostart(Autostart* autostart, std::string exePath);
    // On every activation of the dialog: the box := whether the entry starts this
    // executable; a change of the box has the effect of a click.
    void RefreshAutostartBox();
    // "АВТО ПУСК" clicked: write or remove the entry, then show what it really holds.
    void onCheckAuto(bool checked);

    // Where the notices about the file go (the service list); none by default.
    void setViews(const Views* views) { views_ = views; }

    std::string statusField;         // the dialog's status: bytes read, later "Подключено" / "Ошибка"
    std::string lastSaveError;       // why the last save failed, "" after a good one
    std::string saveNotice;          // what the last save had to cut, "" when nothing
    std::string lastAutostartError;  // why the last write or removal of the entry failed

    const ConfigRecord& record() const { return record_; }

    static constexpr std::int32_t kLongestPollPeriod = 60;
    static constexpr std::int32_t kDefaultPollPeriod = 5;

private:
    bool autostartMatches() const;
    void notice(const std::string& line);

    std::string dir_;
    LiveSettings& settings_;
    FileEventLog& log_;
    ErrorSink* errors_;
    ConfigRecord record_{};
    Autostart* autostart_ = nullptr;
    std::string exePath_;
    const Views* views_ = nullptr;
};

}  // namespace qel
