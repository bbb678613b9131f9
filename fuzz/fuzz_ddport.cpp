// ddport.sbp of any bytes, loaded, applied and saved (collected into the record as
// "Сохранить" does), then loaded and applied again: the saved record keeps every
// stored field the dialog shows, a second round changes nothing, the poll period
// stays within 0..60 and every text the dialog gets is UTF-8.
#include <cstring>

#include "app/config_store.h"
#include "app/event_log.h"
#include "common/views.h"
#include "fuzz_support.h"

using namespace qel;
using namespace qel::fuzz;

namespace {

// A stored text as the dialog gets it and saves it back: up to its NUL, at most
// size - 1 bytes, the one byte Windows-1251 lacks (0x98) as '?'.
std::string keptText(const char* field, std::size_t size)
{
    std::string s(field, strnlen(field, size - 1));
    for (char& c : s)
        if (static_cast<unsigned char>(c) == 0x98)
            c = '?';
    return s;
}

void sameText(const char* stored, const char* saved, std::size_t size, const char* name)
{
    if (keptText(stored, size) != std::string(saved, strnlen(saved, size)))
        Fail("%s not kept by a save", name);
    for (std::size_t i = strnlen(saved, size); i < size; ++i)
        if (saved[i] != 0)
            Fail("%s: bytes after the text in a saved record", name);
}

struct Round {
    LiveSettings settings;
    ConfigStore store;
    int period = 5;
    Round(FileEventLog& log, const Views& views) : store("/nonexistent", settings, log) { store.setViews(&views); }
    void run(const std::uint8_t* data, std::size_t size)
    {
        store.LoadConfigBytes(data, size);
        store.ApplyConfig(period);
        for (const std::string* t :
             {&settings.dbHost, &settings.dbUser, &settings.dbPassword, &settings.stateTime[0], &settings.stateTime[1],
              &settings.stateTime[2], &settings.stateTime[3], &settings.repeatChargeMin})
            if (!IsUtf8(*t) && !t->empty())
                Fail("a dialog text that is not UTF-8");
        if (period < 0 || period > 60)
            Fail("poll period %d", period);
        if (settings.pollPeriod < 5 || settings.pollPeriod > 60)
            Fail("up-down at %d", settings.pollPeriod);
        store.CollectConfig();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static FixedClock clock;
    static FileEventLog log(clock, "/dev/null");
    static CheckingLines lines;
    static Views views;
    views.serviceList = &lines;
    log.logSwitch = 0;

    Round first(log, views);
    first.run(data, size);
    ConfigRecord stored{};
    std::memcpy(&stored, data, std::min(size, sizeof stored));
    const bool applied = size >= sizeof stored && stored.Marker == ConfigStore::kMarker;
    const ConfigRecord& saved = first.store.record();
    if (saved.Marker != ConfigStore::kMarker)
        Fail("a saved record without the marker");
    if (saved.RepeatChargeMin < 1)
        Fail("repeat charge of %d minutes saved", saved.RepeatChargeMin);

    if (applied) {
        if (std::memcmp(saved.reserved0, stored.reserved0, sizeof stored.reserved0) != 0 ||
            std::memcmp(saved.reserved1, stored.reserved1, sizeof stored.reserved1) != 0)
            Fail("reserved words not kept");
        if (saved.HideAtStart != (stored.HideAtStart == 1) || saved.LogOn != (stored.LogOn == 1) ||
            saved.AutoCharge != (stored.AutoCharge == 1))
            Fail("a switch not kept");
        for (int i = 0; i < 4; ++i) {
            if (saved.StateTimeOn[i] != (stored.StateTimeOn[i] == 1))
                Fail("state time switch %d not kept", i);
            sameText(stored.StateTime[i], saved.StateTime[i], sizeof stored.StateTime[i], "state time");
        }
        sameText(stored.DbHost, saved.DbHost, sizeof stored.DbHost, "host");
        sameText(stored.DbUser, saved.DbUser, sizeof stored.DbUser, "user");
        sameText(stored.DbPassword, saved.DbPassword, sizeof stored.DbPassword, "password");
        const std::int32_t p = stored.PollPeriod;
        if (p >= 5 && p <= 60 && saved.PollPeriod != p)
            Fail("poll period %d saved as %d", p, saved.PollPeriod);
        if (first.period != (p > 60 ? 60 : p < 0 ? 5 : p))
            Fail("stored period %d runs as %d", p, first.period);
        const std::int32_t m = stored.RepeatChargeMin;
        if (m >= 1 && m <= 35791394 && saved.RepeatChargeMin != m)
            Fail("repeat charge %d saved as %d", m, saved.RepeatChargeMin);
    } else {
        // Nothing applied: the dialog's defaults are what is saved.
        if (std::strcmp(saved.DbHost, "localhost") != 0 || saved.PollPeriod != 5 || saved.RepeatChargeMin != 120)
            Fail("defaults not saved");
    }

    // What was saved loads and saves back byte for byte.
    ConfigRecord once = saved;
    Round second(log, views);
    second.run(reinterpret_cast<const std::uint8_t*>(&once), sizeof once);
    if (std::memcmp(&once, &second.store.record(), sizeof once) != 0)
        Fail("a saved record changes when loaded and saved again");
    return 0;
}
