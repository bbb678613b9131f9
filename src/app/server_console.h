#pragma once
// The operations behind the service window and the SQL test window. The windows only
// call these, so that every one of them works the same with or without a window.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/console_input.h"
#include "app/error_reports.h"
#include "app/sample_rows.h"
#include "common/views.h"
#include "common/worker_state.h"
#include "db/record_writers.h"
#include "db/recorder.h"
#include "db/worker_directory.h"
#include "network/poll_scheduler.h"
#include "network/station_links.h"
#include "network/station_table.h"
#include "network/udp_endpoints.h"
#include "protocol/frame_writer.h"
#include "protocol/senders.h"

namespace qel {

class ServerConsole {
public:
    struct Parts {
        Views& views;
        ErrorReports& errors;
        Recorder& recorder;
        StationTable& stations;
        WorkerDirectory& directory;
        WorkerStates& states;
        RecordWriters& writers;
        StationLinks& links;
        UdpEndpoints& endpoints;
        FrameWriter& frameWriter;
        CommandSender& sender;
        Notifier& notifier;
        PollScheduler& scheduler;
    };
    explicit ServerConsole(const Parts& p);

    // Main window: "ОТКЛ-Опрос", the polls paused for the minutes typed.
    void pausePolling(const std::string& minutesText);

    // Service window: link statistics.
    void manualPing();  // PING: one database ping now
    void lossList();    // Loss: the loss list into the service list
    void clearLoss();   // cLoss: the first missed-reply counter of every loaded worker to 0
    // The station link table: a header and one line per station entry.
    std::vector<std::string> linkListing() const;
    void listLinks();                              // the same lines into the service list
    void printLinks() const;                       // the same lines on standard error, "links: " each
    std::vector<StationLinkRow> linkRows() const;  // the same stations as figures

    // Service window: sockets, lists and test commands. Fields come as typed (UTF-8),
    // each with its name; a field that cannot be read gets a line in the service list
    // that names it, and nothing is sent.
    int openMonitorSocket();  // openMn
    int openStationSocket();  // openSV
    void serverStatus();      // kSTAT: five status counters of the database server, when they come
    void listHosts();         // Host: one "%d   %s:%d" line per station entry
    void listWorkers();       // Num: one line per loaded worker
    int readHostTable();      // Rd-Host
    void resetLongestTick();  // the longest poll tick measured again from now, and shown
    // PUSK and the upper STOP: the charge control to every station at the next poll tick.
    bool startCharge(const TypedField& tabNum);
    bool stopCharge(const TypedField& tabNum);
    // Zapros: a status poll now, to the current target station, with P2 read as hexadecimal.
    bool requestStatus(const TypedField& tabNum, const TypedField& p2);
    // setSTZR and the lower STOP: a service command for the next poll tick.
    bool setStationValue(const TypedField& tabNum, const TypedField& p2);
    bool serviceStop(const TypedField& tabNum);
    // kSob: a test status notification to the monitor client (state, both NSP words, the
    // fourth word and the event code hexadecimal, the mode decimal), and a record request
    // for a known worker.
    struct StatusNotificationTest {
        TypedField tabNum, state, nsp1, nsp2, fourth, eventCode;
        std::string mode;  // 3000 when it holds no number
    };
    bool testStatusNotification(const StatusNotificationTest& fields);

    // SQL test window. A personnel number is used as at most this many bytes.
    static constexpr std::size_t kSqlTestNumberBytes = 19;
    // "count": the BATTALL rows of a personnel number, read once everything recorded
    // before has been written, handed to shown when the answer comes; false (and the
    // refusal in note) when the text cannot be a personnel number.
    bool countRows(const TypedField& personnelNumber, const NoteLine& note, std::function<void(int)> shown);
    // A test button: its sample row through the record writers and its note lines.
    bool writeSampleRow(SampleRow row, const TypedField& personnelNumber, const NoteLine& note);

private:
    // The send bytes of a personnel-number field, or a refusal line for the service list.
    bool serviceTabNum(const char* button, const TypedField& field, char (&out)[7]);
    bool serviceHex(const char* button, const TypedField& field, int& out);
    bool sqlTestNumber(const TypedField& field, std::string& out, const NoteLine& note);

    Views& views_;
    ErrorReports& errors_;
    Recorder* const recorder_;
    StationTable& stations_;
    WorkerDirectory& directory_;
    WorkerStates& states_;
    RecordWriters& writers_;
    StationLinks& links_;
    UdpEndpoints& endpoints_;
    FrameWriter& frameWriter_;
    CommandSender& sender_;
    Notifier& notifier_;
    PollScheduler& scheduler_;
};

}  // namespace qel
