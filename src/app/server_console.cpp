/*
 * Carries out the operator's actions from the service and SQL test windows on the server's parts,
 * which it holds by reference. Each typed field is checked first. A refused field is reported on
 * the service list or through the caller's note, and nothing is sent or changed. Charge and
 * station commands are left in the sender's monitor or service command state. Database actions go
 * through the recorder as queries, whose callbacks write the answers into the views. Listings walk
 * the worker directory, the worker states and the station table by the same index.
 */
#include "app/server_console.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/database_news.h"
#include "common/cp1251.h"
#include "common/stderr_queue.h"
#include "db/mariadb_connection.h"
#include "db/server_status.h"
#include "db/sql_text.h"
#include "db/state_recording.h"
#include "protocol/event_codes.h"
#include "protocol/message_kinds.h"
#include "protocol/monitor_codes.h"
#include "protocol/request_codes.h"

namespace qel {

namespace {
constexpr int kTestNotificationReading = 3;
}  // namespace

ServerConsole::ServerConsole(const Parts& p)
    : views_(p.views),
      errors_(p.errors),
      recorder_(&p.recorder),
      stations_(p.stations),
      directory_(p.directory),
      states_(p.states),
      writers_(p.writers),
      links_(p.links),
      endpoints_(p.endpoints),
      frameWriter_(p.frameWriter),
      sender_(p.sender),
      notifier_(p.notifier),
      scheduler_(p.scheduler)
{
}

void ServerConsole::pausePolling(const std::string& minutesText)
{
    // Not a number reads as 0: no pause. The watchdog tick caps the product at the longest
    // pause; a number too large for seconds in 32 bits is the longest pause straight away.
    const long minutes = std::strtol(minutesText.c_str(), nullptr, 10);
    if (minutes > INT_MAX / 60 || minutes < -(INT_MAX / 60))
        endpoints_.pollPause = UdpEndpoints::kPollPauseMax;
    else
        endpoints_.pollPause = static_cast<int>(minutes) * 60;
}

void ServerConsole::manualPing()
{
    recorder_->requestPing(DatabaseNews::kManualPing);
}

void ServerConsole::lossList()
{
    views_.serviceLine(kLossListHeader);
    // The directory entry and the worker state at the same index describe the same worker. Each
    // line after the header combines both.
    for (int i = 0; i < directory_.count(); ++i) {
        const WorkerEntry& e = directory_.entry(i);
        const WorkerState& w = states_[i];
        views_.serviceLine(LossListLine(e.ST, cp1251ToUtf8(PaddedTabNum(e.TABNUM)), w.silence, w.missed1));
    }
}

void ServerConsole::clearLoss()
{
    // Only missed1 is cleared; silence stays as it is.
    for (int i = 0; i < directory_.count(); ++i)
        states_[i].missed1 = 0;
}

std::vector<std::string> ServerConsole::linkListing() const
{
    return links_.listing(stations_);
}

void ServerConsole::listLinks()
{
    for (const std::string& line : linkListing())
        views_.serviceLine(line);
}

void ServerConsole::printLinks() const
{
    for (const std::string& line : linkListing())
        PrintStderr("links: %s", line.c_str());
}

// On success the accepted bytes go into out; on refusal out is left untouched. The button and
// field names make the refusal line say which input was rejected.
bool ServerConsole::serviceTabNum(const char* button, const TypedField& field, char (&out)[7])
{
    const PersonnelNumberReading r = ReadPersonnelNumber(field.text, 6);
    if (r.refusal) {
        views_.serviceLine(std::string(button) + ": " + field.name + " — " + r.refusal + ", ничего не отправлено");
        return false;
    }
    setTabNumText(out, r.bytes.c_str());
    return true;
}

// out changes only when the field reads as a hex value of at most 32 bits.
bool ServerConsole::serviceHex(const char* button, const TypedField& field, int& out)
{
    const std::optional<std::int32_t> v = ReadHexField(field.text);
    if (!v) {
        views_.serviceLine(std::string(button) + ": " + field.name +
                           " — нужно шестнадцатеричное число (1-8 цифр 0-9, A-F), ничего не отправлено");
        return false;
    }
    out = *v;
    return true;
}

int ServerConsole::openMonitorSocket()
{
    return endpoints_.OpenMonitorSocket();
}

int ServerConsole::openStationSocket()
{
    return endpoints_.OpenStationSocket();
}

void ServerConsole::serverStatus()
{
    // A nonzero error number goes to an information box. Without a connection, nothing more is
    // said. Otherwise each status line goes to the service list.
    recorder_->requestQuery(kServerStatusQuery, false, [this](const DbAnswer& a) {
        // Without a connection the connect attempt's own error says why.
        if (a.number != 0) {
            views_.information("QEL-server", ServerStatusErrorText(a.number, cp1251ToUtf8(a.text)));
            return;
        }
        if (!a.connected)
            return;
        for (const std::string& line : ServerStatusLines(a.rows))
            views_.serviceLine(line);
    });
}

void ServerConsole::listHosts()
{
    std::string line;
    for (int slot = 0; slot < stations_.count(); ++slot)
        if (stations_.FormatStationEntry(slot, line) == 0)
            views_.serviceLine(line);
}

void ServerConsole::listWorkers()
{
    for (int i = 0; i < directory_.count(); ++i) {
        const WorkerEntry& e = directory_.entry(i);
        // strnlen keeps the read inside TABNUM even when the number fills the field with no
        // terminator.
        const std::string tab = cp1251ToUtf8(std::string_view(e.TABNUM, strnlen(e.TABNUM, sizeof e.TABNUM)));
        char line[160];
        // "%2.2d" pads the station to two digits, so 3 prints as "03".
        std::snprintf(line, sizeof line, "%2.2d   '%s'  %d  %d %d", static_cast<int>(e.ST), tab.c_str(),
                      static_cast<int>(e.UCH), static_cast<int>(e.BRIG), static_cast<int>(e.WTBNUM));
        views_.serviceLine(line);
    }
}

int ServerConsole::readHostTable()
{
    return stations_.ReadHostTable();
}

void ServerConsole::resetLongestTick()
{
    scheduler_.resetLongestTick();
    char text[32];
    // The longest tick is shown with two decimals after the reset, for example 0 as "0.00".
    std::snprintf(text, sizeof text, "%3.2f", scheduler_.tZAPR);
    views_.service.longestTickMs = text;
}

bool ServerConsole::startCharge(const TypedField& tabNum)
{
    // Exactly as a monitor command record of this code would leave it, without its FabNum.
    MonitorCommandState& m = sender_.monitor();
    // The pending code is set only after the number is accepted, so a refused field leaves any
    // earlier pending monitor command as it was.
    if (!serviceTabNum("PUSK", tabNum, m.tabNum))
        return false;
    m.pending = kMonitorStartCharge;
    return true;
}

bool ServerConsole::stopCharge(const TypedField& tabNum)
{
    MonitorCommandState& m = sender_.monitor();
    if (!serviceTabNum("STOP", tabNum, m.tabNum))
        return false;
    m.pending = kMonitorStopCharge;
    return true;
}

bool ServerConsole::requestStatus(const TypedField& tabNum, const TypedField& p2Field)
{
    int p2 = 0;
    char tab[7];
    // P2 is checked before the number. Because of short-circuiting, a bad P2 is the only refusal
    // reported.
    if (!serviceHex("Zapros", p2Field, p2) || !serviceTabNum("Zapros", tabNum, tab))
        return false;
    // To whichever station the send target names now: the last one polled, all of them
    // after a monitor command, station 1 before anything was sent.
    std::memcpy(frameWriter_.target().tabNum, tab, sizeof tab);
    sender_.SendStatusPoll(p2);
    return true;
}

bool ServerConsole::setStationValue(const TypedField& tabNum, const TypedField& p2Field)
{
    int p2 = 0;
    char tab[7];
    if (!serviceHex("setSTZR", p2Field, p2) || !serviceTabNum("setSTZR", tabNum, tab))
        return false;
    // Every field is filled before trigger is raised, so the command is complete once it is
    // marked.
    ServiceCommandState& c = sender_.service();
    std::memcpy(c.tabNum, tab, sizeof tab);
    c.messageClass = kClassServiceWindow;
    c.code = kCodeChargeControl;
    c.P1 = 2;
    c.P2 = p2;
    c.trigger = true;
    return true;
}

bool ServerConsole::serviceStop(const TypedField& tabNum)
{
    char tab[7];
    if (!serviceTabNum("STOP", tabNum, tab))
        return false;
    ServiceCommandState& c = sender_.service();
    std::memcpy(c.tabNum, tab, sizeof tab);
    c.messageClass = kClassServiceWindow;
    c.code = kCodeChargeControl;
    c.P1 = 0;
    c.P2 = 0;
    c.trigger = true;
    return true;
}

bool ServerConsole::testStatusNotification(const StatusNotificationTest& f)
{
    int state = 0, nsp1 = 0, nsp2 = 0, fourth = 0, eventCode = 0;
    char tab[7];
    // The fields are checked in order, and the first refusal ends the test with nothing sent.
    if (!serviceHex("kSob", f.state, state) || !serviceHex("kSob", f.nsp1, nsp1) || !serviceHex("kSob", f.nsp2, nsp2) ||
        !serviceHex("kSob", f.fourth, fourth) || !serviceHex("kSob", f.eventCode, eventCode) ||
        !serviceTabNum("kSob", f.tabNum, tab))
        return false;
    const int mode = ReadDecimalField(f.mode, 3000);

    notifier_.NotifyStatus({.tabNum = tab,
                            .state = state,
                            .nsp1 = nsp1,
                            .nsp2 = nsp2,
                            .fourth = fourth,
                            .eventCode = eventCode,
                            .mode = mode,
                            .reading = kTestNotificationReading,
                            .further19 = 5,
                            .further21 = 1,
                            .upw = 0,
                            .uzr = 0,
                            .u5v = 5000,
                            .gr = 20});

    // As the dispatcher does for a real status change: the worker's next visit asks for
    // the record the event announces.
    std::uint8_t key[6] = {};
    // The lookup key is the first 6 bytes of the number, without its terminator.
    std::memcpy(key, tab, 6);
    const int worker = directory_.FindWorkerByTabNum(key);
    // Only an index inside the table is used. Any other result, such as a negative one, leaves the
    // states alone.
    if (worker >= 0 && worker < WorkerDirectory::kSize)
        if (const MessageKind* announced = RecordKindAnnouncedBy(eventCode))
            states_[worker].pendingRequest = announced->code;
    return true;
}

bool ServerConsole::sqlTestNumber(const TypedField& field, std::string& out, const NoteLine& note)
{
    const PersonnelNumberReading r = ReadPersonnelNumber(field.text, kSqlTestNumberBytes);
    if (r.refusal) {
        // With an empty note the refusal is silent, and only the false result tells of it.
        if (note)
            note(field.name + " — " + r.refusal);
        return false;
    }
    out = r.bytes;
    return true;
}

bool ServerConsole::countRows(const TypedField& personnelNumber, const NoteLine& note, std::function<void(int)> shown)
{
    std::string tab;
    if (!sqlTestNumber(personnelNumber, tab, note))
        return false;
    recorder_->requestQuery(CountStatement(tab), true, [this, shown = std::move(shown)](const DbAnswer& a) {
        // As before: a failed count (reported with its label) or none at all reads as 0.
        if (a.connected && a.number != 0)
            ReportSqlError(errors_, a.number, cp1251ToUtf8(a.text), kCountLabel);
        if (a.unread > 0) {
            // Answered while the records' transaction waits for a lock another session holds.
            char line[160];
            std::snprintf(line, sizeof line, "count: %llu записей ещё ждут записи в базу данных и не сосчитаны",
                          static_cast<unsigned long long>(a.unread));
            views_.serviceLine(line);
        }
        // The count is the first column of the last row. A missing connection, an error or an
        // empty answer gives 0.
        const bool rows = a.connected && a.number == 0 && !a.rows.empty() && !a.rows.back().empty();
        if (shown)
            shown(rows ? ReadDecimalColumn(a.rows.back().front()) : 0);
    });
    return true;
}

bool ServerConsole::writeSampleRow(SampleRow row, const TypedField& personnelNumber, const NoteLine& note)
{
    std::string tab;
    if (!sqlTestNumber(personnelNumber, tab, note))
        return false;
    // An empty note is replaced by one that does nothing, so WriteSampleRow can always call it.
    // Both the read bytes and the typed text are passed on.
    WriteSampleRow(writers_, row, tab, personnelNumber.text, note ? note : NoteLine([](std::string_view) {}));
    return true;
}

std::vector<StationLinkRow> ServerConsole::linkRows() const
{
    return links_.rows(stations_);
}

}  // namespace qel
