// The service window as the engineer meets it: its controls, the commands its buttons
// send (read back as bytes from loopback sockets standing in for the stations and the
// monitor client), the lists it writes, the link table, and what it does with bad input.
#include <QCheckBox>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QtTest/QtTest>

#include <arpa/inet.h>

#include "network/udp_socket.h"
#include "support/statement_recorder.h"
#include "ui/desktop_rig.h"
#include "unit/protocol/protocol_test_util.h"

using namespace qel;
using namespace qel::test;

namespace {

std::uint32_t loopback()
{
    return htonl(INADDR_LOOPBACK);
}

// Reads datagrams off the socket until receive returns a negative count, one Bytes per datagram in
// arrival order; the sender address and port land in locals and are dropped. Reading consumes
// them, so a second drain sees only datagrams sent after the first.
std::vector<Bytes> drain(UdpSocket& socket)
{
    std::vector<Bytes> out;
    std::uint8_t buffer[2048];
    std::uint32_t from = 0;
    std::uint16_t port = 0;
    for (int n; (n = socket.receive(buffer, sizeof buffer, from, port)) >= 0;)
        out.emplace_back(buffer, buffer + n);
    return out;
}

// A station frame as sent, taken apart.
struct Frame {
    // Both start at -1, so a Frame made from a datagram under 29 bytes can be told apart from a
    // parsed one.
    int byte0 = -1, cls = -1;
    std::string tabNum;
    std::string payload;  // hex
};

// Takes byte 4 as byte0, byte 5 as the class, and the personnel number from bytes 14 to 19 up to
// the first zero byte. The payload starts at byte 26 and is byte 24 less 2 long. In the Zapros
// frame below, byte 24 is 09, so 7 payload bytes are read: 92 80 07 00 00 04 34.
Frame parse(const Bytes& f)
{
    Frame out;
    // Too short: every field keeps its default.
    if (f.size() < 29)
        return out;
    out.byte0 = f[4];
    out.cls = f[5];
    for (int i = 14; i < 20 && f[static_cast<std::size_t>(i)]; ++i)
        out.tabNum += static_cast<char>(f[static_cast<std::size_t>(i)]);
    const std::size_t n = static_cast<std::size_t>(f[24] - 2);
    out.payload = hex(f.data() + 26, n);
    return out;
}

// The desktop with two stations and a monitor client on loopback sockets of their own.
struct ServiceRig {
    // Each is bound to port 0 on loopback, so the system picks a free port, which the rig reads
    // back with boundPort.
    UdpSocket station1, station2, monitorClient;
    std::unique_ptr<DesktopRig> rig;
    // Scripted to answer the directory's SELECT DATA_ID query with the rows loadWorkers builds.
    StatementRecorder directoryRows;

    // The sockets are opened first because their ports go into the server options and the host
    // table. The host file must be written before readHostTable reads it, and the station and
    // monitor sockets are opened only once the table is known.
    ServiceRig()
    {
        station1.open(loopback(), 0);
        station2.open(loopback(), 0);
        monitorClient.open(loopback(), 0);
        ServerOptions o;
        o.monitorPeerPort = monitorClient.boundPort();
        rig = std::make_unique<DesktopRig>(nullptr, o);
        // Station 1 and station 2 point at the two station sockets' ports, one "number address
        // port" entry per CRLF-ended line.
        writeFileBytes(rig->dir.file("hostab.txt"), "1 127.0.0.1 " + std::to_string(station1.boundPort()) +
                                                        "\r\n2 127.0.0.1 " + std::to_string(station2.boundPort()) +
                                                        "\r\n");
        s().console().readHostTable();
        s().console().openStationSocket();
        s().console().openMonitorSocket();
    }

    Server& s() { return rig->s(); }
    ServiceWindow& w() { return rig->desktop->serviceWindow(); }
    // Looks a child widget up by object name; the caption test checks each result with QVERIFY
    // before using it.
    template <typename W> W* c(const char* name) { return control<W>(w(), name); }
    // A real left-button click, so the button's handler runs as it would for the engineer.
    void click(const char* button) { QTest::mouseClick(c<QPushButton>(button), Qt::LeftButton); }
    // Sets the text directly, without key events.
    void type(const char* field, const QString& text) { c<QLineEdit>(field)->setText(text); }

    // Workers in directory order: {TABNUM, ST}.
    void loadWorkers(const std::vector<std::pair<std::string, int>>& workers)
    {
        // Each worker becomes one directory row: an id counting from 1, the personnel number, the
        // station, and the fixed values 4, 5 and 6 that the Num list later prints. Earlier scripts
        // and the loaded directory are cleared first, so each call replaces the workers rather
        // than adding to them.
        std::vector<SqlRow> rows;
        int id = 1;
        for (const auto& [tab, st] : workers)
            rows.push_back({std::to_string(id++), tab, std::to_string(st), "4", "5", "6"});
        directoryRows.clearScripts();
        directoryRows.scriptRows("SELECT DATA_ID", rows);
        s().directory().ClearWorkerDirectory();
        s().directory().GetWorkTABAL(directoryRows);
    }

    // The service list as the window shows it.
    QStringList shown()
    {
        // Lines may still be buffered in the list; flushing puts them into the widget before its
        // text is read.
        w().list().flush();
        const QString text = c<QPlainTextEdit>("ListBox1")->toPlainText();
        // Splitting an empty text would give one empty string, so empty text maps to an empty
        // list, and isEmpty then means no lines at all.
        return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
    }
    // Drains and parses every frame waiting on that station socket, so each call reports only
    // frames sent since the previous read.
    std::vector<Frame> sentTo(UdpSocket& station)
    {
        std::vector<Frame> out;
        for (const Bytes& b : drain(station))
            out.push_back(parse(b));
        return out;
    }
};

}  // namespace

// Each slot builds a fresh ServiceRig, so sockets, files and server state never carry over from
// one case to the next.
class ServiceWindowTest : public QObject {
    Q_OBJECT

private slots:
    void captionAndEveryControlWithItsStartText();
    void checkBoxesSwitchAtOnce();
    void fieldsShowWhatTheCoreWroteAndEdit11ResetsOnDoubleClick();
    void listTakesTheWidthLess260NeverBelow200_data();
    void listTakesTheWidthLess260NeverBelow200();
    void sqlButtonPlacesTheSqlWindow();
    void puskThenStopWithinOneTickSendsOnlyStop();
    void zaprosBeforeAnyPollGoesToStation1AtOnce();
    void serviceCommandsGoAtTheNextTick_data();
    void serviceCommandsGoAtTheNextTick();
    void kSobNotifiesAndTurnsAKnownWorkersNextVisitIntoARecordRequest_data();
    void kSobNotifiesAndTurnsAKnownWorkersNextVisitIntoARecordRequest();
    void badFieldTextsSendNothingAndSaySo_data();
    void badFieldTextsSendNothingAndSaySo();
    void personnelNumbersTakeSixCharactersInTheStationCodePage();
    void lossListAndCLoss();
    void hostNumRdHostAndC();
    void pingWithoutADatabaseShowsTheFault();
    void serviceListKeepsTheLast20000Lines();
    void linkTableOneSortableRowPerStation();
};

void ServiceWindowTest::captionAndEveryControlWithItsStartText()
{
    ServiceRig r;
    ServiceWindow& w = r.w();
    QCOMPARE(w.windowTitle(), QStringLiteral("FormSV"));
    QCOMPARE(w.objectName(), QStringLiteral("TFormSV"));

    const struct {
        const char* name;
        const char* caption;
        bool checked;
    } checks[] = {{"CheckOPR", "OPROS", true}, {"CheckMon", "kMon", false},  {"CheckPTX", "PrnTX92", false},
                  {"CheckIP", "IP", false},    {"CheckDM92", "DM92", false}, {"CheckEX92K", "DMeX92K", false}};
    // Each check box must exist, carry its caption and start in its given state; only OPROS starts
    // checked.
    for (const auto& c : checks) {
        QCheckBox* box = r.c<QCheckBox>(c.name);
        QVERIFY(box);
        QCOMPARE(box->text(), QString::fromUtf8(c.caption));
        QCOMPARE(box->isChecked(), c.checked);
    }

    const struct {
        const char* name;
        const char* text;
        const char* label;  // nullptr: no label
    } fields[] = {
        {"EditSV", "", nullptr},     {"Edit12", "", nullptr},      {"Edit13", "", nullptr},
        {"Edit10", "Edit10", "Mon"}, {"Edit9", "Edit9", "UpSob"},  {"Edit11", "", "tZAPR"},
        {"Edit2", "Edit2", nullptr}, {"Edit4", "123aaa", nullptr}, {"Edit3", "1", "Stat"},
        {"Edit5", "0", "Nsp1"},      {"Edit6", "0", "Nsp2"},       {"Edit7", "0", "FL"},
        {"Edit8", "3000", "uACC"},   {"EditKSOB", "3000", "kSob"}, {"EditIDN", "001aaa", nullptr},
        {"EditSTZ", "202", nullptr}, {"Edit14", "0", nullptr},     {"Edit1", "Edit1", nullptr},
    };
    // Every field is checked for its start text, and for its label only where the table gives one.
    for (const auto& f : fields) {
        QLineEdit* e = r.c<QLineEdit>(f.name);
        QVERIFY2(e, f.name);
        QCOMPARE(e->text(), QString::fromUtf8(f.text));
        if (f.label)
            QCOMPARE(labelOf(w, e), QString::fromUtf8(f.label));
    }

    const struct {
        const char* name;
        const char* caption;
    } buttons[] = {{"BitBtn1", "openMn"}, {"BitBtn11", "openSV"}, {"BitBtn2", "SQL"},      {"BitBtn13", "kSTAT"},
                   {"BitBtn12", "PING"},  {"BitBtn5", "Host"},    {"BitBtn6", "Num"},      {"BitBtn7", "Rd-Host"},
                   {"BitBtn8", "C"},      {"BitBtn16", "Loss"},   {"BitBtn17", "cLoss"},   {"BitBtn10", "PUSK"},
                   {"BitBtn9", "STOP"},   {"BitBtn4", "Zapros"},  {"BitBtn14", "setSTZR"}, {"BitBtn15", "STOP"},
                   {"BitBtn3", "kSob"}};
    for (const auto& b : buttons) {
        QPushButton* button = r.c<QPushButton>(b.name);
        QVERIFY2(button, b.name);
        QCOMPARE(button->text(), QString::fromUtf8(b.caption));
    }

    auto* list = r.c<QPlainTextEdit>("ListBox1");
    QVERIFY(list->font().bold());
    // Fixed pitch as laid out, whatever fontconfig says of the family (Noto Sans Mono is
    // monospaced but not flagged so): every character of the list's texts one width.
    const QFontMetrics metrics(list->font());
    const int width = metrics.horizontalAdvance(QLatin1Char('0'));
    for (const QChar ch : QStringLiteral("iWm.: |-_01ЖщыЯ#"))
        QVERIFY2(metrics.horizontalAdvance(ch) == width, qPrintable(QString(ch)));
    // The list's block limit and the note beside it both give 20000, the cap that
    // serviceListKeepsTheLast20000Lines exercises.
    QCOMPARE(list->maximumBlockCount(), 20000);
    QVERIFY(r.c<QLabel>("ListNote")->text().contains(QStringLiteral("20000")));
}

void ServiceWindowTest::checkBoxesSwitchAtOnce()
{
    ServiceRig r;
    r.w().show();
    // The check boxes write into these flags in the server's views; no tick or refresh runs
    // between a click and the compare after it.
    ServiceChecks& checks = r.s().views().checks;
    const struct {
        const char* name;
        bool ServiceChecks::*flag;
    } cases[] = {{"CheckOPR", &ServiceChecks::pollingOn},    {"CheckMon", &ServiceChecks::traceMonitor},
                 {"CheckPTX", &ServiceChecks::tracePolls},   {"CheckIP", &ServiceChecks::traceHostText},
                 {"CheckDM92", &ServiceChecks::traceStatus}, {"CheckEX92K", &ServiceChecks::traceOther}};
    // Each box is clicked twice, so its flag is seen to flip and then flip back, and every box is
    // in its start state before the next is tried.
    for (const auto& c : cases) {
        QCheckBox* box = r.c<QCheckBox>(c.name);
        const bool before = checks.*c.flag;
        const QPoint onTheBox(4, box->height() / 2);  // the widget may be wider than box and caption
        QTest::mouseClick(box, Qt::LeftButton, {}, onTheBox);
        QCOMPARE(checks.*c.flag, !before);
        QTest::mouseClick(box, Qt::LeftButton, {}, onTheBox);
        QCOMPARE(checks.*c.flag, before);
    }

    // OPROS off: a poll tick sends nothing; on again: the sweep goes out.
    r.loadWorkers({{"001aaa", 1}});
    // A change made by setChecked from code, not by a click, must switch polling as well.
    r.c<QCheckBox>("CheckOPR")->setChecked(false);
    r.s().pollTick();
    QVERIFY(r.sentTo(r.station1).empty());
    r.c<QCheckBox>("CheckOPR")->setChecked(true);
    r.s().pollTick();
    // With one worker at station 1, a tick with OPROS back on gives exactly one frame to station
    // 1.
    QCOMPARE(r.sentTo(r.station1).size(), std::size_t{1});
}

void ServiceWindowTest::fieldsShowWhatTheCoreWroteAndEdit11ResetsOnDoubleClick()
{
    ServiceRig r;
    r.w().show();
    ServiceFields& f = r.s().views().service;
    // Showing the window sets the service fields' visible flag; hiding it at the end clears the
    // flag again.
    QVERIFY(f.visible);
    // One watchdog tick, then a refresh: the 19 in Edit12 and Edit13 is one below the 20 that
    // openMn and openSV restore further down.
    r.s().watchdogTick();
    r.rig->desktop->refresh();
    QCOMPARE(r.c<QLineEdit>("EditSV")->text(), QStringLiteral("SOK"));
    QCOMPARE(r.c<QLineEdit>("Edit12")->text(), QStringLiteral("19"));
    QCOMPARE(r.c<QLineEdit>("Edit13")->text(), QStringLiteral("19"));
    QCOMPARE(r.c<QLineEdit>("Edit10")->text(), QStringLiteral("Edit10"));  // nothing came yet

    // tZAPR and the shown text are set separately. The field shows longestTickMs as a string, so
    // 12.345 and "12.35" need not agree.
    r.s().scheduler().tZAPR = 12.345;
    f.longestTickMs = "12.35";
    r.rig->desktop->refresh();
    QCOMPARE(r.c<QLineEdit>("Edit11")->text(), QStringLiteral("12.35"));
    // A double click on Edit11 zeroes tZAPR, and the field then reads 0.00.
    QTest::mouseDClick(r.c<QLineEdit>("Edit11"), Qt::LeftButton);
    QCOMPARE(r.s().scheduler().tZAPR, 0.0);
    QCOMPARE(r.c<QLineEdit>("Edit11")->text(), QStringLiteral("0.00"));

    // openMn and openSV open their sockets again: the watchdogs start over.
    r.s().endpoints().monitorWatchdog = 3;
    r.s().endpoints().stationWatchdog = 3;
    r.click("BitBtn1");
    QCOMPARE(r.s().endpoints().monitorWatchdog, 20);
    QCOMPARE(r.s().endpoints().stationWatchdog, 3);
    r.click("BitBtn11");
    QCOMPARE(r.s().endpoints().stationWatchdog, 20);
    QCOMPARE(r.c<QLineEdit>("EditSV")->text(), QStringLiteral("SOK"));

    r.w().hide();
    QVERIFY(!f.visible);
}

void ServiceWindowTest::listTakesTheWidthLess260NeverBelow200_data()
{
    QTest::addColumn<int>("windowWidth");
    QTest::addColumn<int>("listWidth");
    // The list is the window width less 260, never below 200. 1000 gives 740, 460 gives exactly
    // 200, and 300 would give 40, so it is raised to 200.
    QTest::newRow("wide") << 1000 << 740;
    QTest::newRow("460") << 460 << 200;
    QTest::newRow("300") << 300 << 200;
}

void ServiceWindowTest::listTakesTheWidthLess260NeverBelow200()
{
    QFETCH(int, windowWidth);
    QFETCH(int, listWidth);
    ServiceRig r;
    ServiceWindow& w = r.w();
    w.show();
    // Resizing and layout pass through the event loop, hence the wait for exposure and the
    // retrying compares.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.resize(windowWidth, 500);
    QTRY_COMPARE(w.width(), windowWidth);
    QTRY_COMPARE(r.c<QPlainTextEdit>("ListBox1")->width(), listWidth);
}

void ServiceWindowTest::sqlButtonPlacesTheSqlWindow()
{
    ServiceRig r;
    // The SQL window opens 60 pixels right of and 40 below the service window; from 150,90 that is
    // 210,130. The compare uses the position after show, wherever the window system put it.
    r.w().move(150, 90);
    r.w().show();
    r.click("BitBtn2");
    SqlWindow& sql = r.rig->desktop->sqlWindow();
    QVERIFY(sql.isVisible());
    QCOMPARE(sql.pos(), r.w().pos() + QPoint(60, 40));
}

void ServiceWindowTest::puskThenStopWithinOneTickSendsOnlyStop()
{
    ServiceRig r;
    // Edit4's personnel number goes into bytes 14 to 19 of the frame.
    r.type("Edit4", QStringLiteral("777bbb"));
    r.click("BitBtn10");                    // PUSK
    r.click("BitBtn9");                     // STOP
    // Both clicks only leave a command waiting, and STOP replaces PUSK before anything is sent.
    QVERIFY(r.sentTo(r.station1).empty());  // nothing before the tick
    r.s().pollTick();
    // The waiting command goes to both stations with class 0x79; STOP's payload ends in 07 00.
    for (UdpSocket* station : {&r.station1, &r.station2}) {
        const std::vector<Frame> sent = r.sentTo(*station);
        QCOMPARE(sent.size(), std::size_t{1});
        QCOMPARE(sent[0].byte0, 0x81);
        QCOMPARE(sent[0].cls, 0x79);
        QCOMPARE(sent[0].tabNum, std::string("777bbb"));
        QCOMPARE(sent[0].payload, std::string("A1 80 07 00 00 07 00"));
    }

    // PUSK on its own ends in 01 01 instead.
    r.click("BitBtn10");  // PUSK alone
    r.s().pollTick();
    QCOMPARE(r.sentTo(r.station2).at(0).payload, std::string("A1 80 07 00 00 01 01"));
    r.s().pollTick();
    // The command is cleared once sent, and with no workers loaded the tick has no sweep to send
    // either.
    QVERIFY(r.sentTo(r.station2).empty());  // sent once; no workers, so no sweep either
}

void ServiceWindowTest::zaprosBeforeAnyPollGoesToStation1AtOnce()
{
    ServiceRig r;
    // Edit14 is read as hex, so 3404 shows up in the payload as 04 34, low byte first.
    r.type("Edit14", QStringLiteral("3404"));
    r.click("BitBtn4");
    // Zapros sends without waiting for a tick, and before any monitor command only station 1 gets
    // it.
    const std::vector<Bytes> raw = drain(r.station1);
    // Exactly one datagram. In the compare below, byte 24 is 09, so seven payload bytes follow
    // from byte 26. The three bytes from byte 33 on are compared with themselves, so only the
    // bytes before them are fixed.
    QCOMPARE(raw.size(), std::size_t{1});
    // Nibble 3 is the frame writer's start value; FabNum 0; station 1 only.
    QCOMPARE(hex(raw[0]), std::string("FF FF FF F7 83 C1 00 00 00 00 00 00 00 00 30 30 31 61 61 61 00 00 00 00 09 00 "
                                      "92 80 07 00 00 04 34 ") +
                              hex(raw[0].data() + 33, 3));
    QVERIFY(drain(r.station2).empty());

    // After a monitor command the target is every station.
    r.click("BitBtn9");
    r.s().pollTick();
    r.sentTo(r.station1);
    r.sentTo(r.station2);
    r.type("Edit14", QStringLiteral("0"));
    r.click("BitBtn4");
    // Station 1 now gets the request with 0 as 00 00. Station 2 gets a frame too, with byte0 0x81
    // rather than the 0x83 sent when station 1 alone was the target.
    QCOMPARE(r.sentTo(r.station1).at(0).payload, std::string("92 80 07 00 00 00 00"));
    QCOMPARE(r.sentTo(r.station2).at(0).byte0, 0x81);
}

void ServiceWindowTest::serviceCommandsGoAtTheNextTick_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("stz");
    QTest::addColumn<QString>("payload");
    // EditSTZ is read as hex, low byte first: 202 gives 02 02 and 1a5 gives A5 01. setSTZR puts 02
    // in the fourth payload byte, where STOP has 00.
    QTest::newRow("setSTZR 202") << "BitBtn14"
                                 << "202"
                                 << "A1 80 07 02 00 02 02";
    QTest::newRow("setSTZR 1a5") << "BitBtn14"
                                 << "1a5"
                                 << "A1 80 07 02 00 A5 01";
    // The bad-input rows show that EditSTZ refuses text such as 0x202, so zz here shows that STOP
    // does not read the field.
    QTest::newRow("STOP") << "BitBtn15"
                          << "zz"
                          << "A1 80 07 00 00 00 00";  // EditSTZ is not read
}

void ServiceWindowTest::serviceCommandsGoAtTheNextTick()
{
    QFETCH(QString, button);
    QFETCH(QString, stz);
    QFETCH(QString, payload);
    ServiceRig r;
    r.type("EditIDN", QStringLiteral("042xyz"));
    r.type("EditSTZ", stz);
    // Service commands also wait for the tick. They go with class 0xC2 and EditIDN's personnel
    // number, and only to station 1, the target before any monitor command.
    r.click(button.toLatin1().constData());
    QVERIFY(r.sentTo(r.station1).empty());
    r.s().pollTick();
    const std::vector<Frame> sent = r.sentTo(r.station1);  // the current target station: 1
    QCOMPARE(sent.size(), std::size_t{1});
    QCOMPARE(sent[0].cls, 0xC2);
    QCOMPARE(sent[0].tabNum, std::string("042xyz"));
    QCOMPARE(QString::fromStdString(sent[0].payload), payload);
    QVERIFY(r.sentTo(r.station2).empty());
}

void ServiceWindowTest::kSobNotifiesAndTurnsAKnownWorkersNextVisitIntoARecordRequest_data()
{
    QTest::addColumn<QString>("tabNum");
    QTest::addColumn<QString>("event");
    // 3502 and 3404 change only a loaded worker's next visit, to first bytes 93 and 94. 3000, or
    // an unknown worker, leaves the usual 92 80 07 00 00 FF FF.
    QTest::addColumn<QString>("nextVisit");  // payload of worker 123aaa's next visit
    QTest::newRow("3502, loaded") << "123aaa"
                                  << "3502"
                                  << "93 80 07 00 00 00 00";
    QTest::newRow("3404, loaded") << "123aaa"
                                  << "3404"
                                  << "94 80 07 00 00 00 00";
    QTest::newRow("3000, loaded") << "123aaa"
                                  << "3000"
                                  << "92 80 07 00 00 FF FF";
    QTest::newRow("3502, unknown") << "999zzz"
                                   << "3502"
                                   << "92 80 07 00 00 FF FF";
}

void ServiceWindowTest::kSobNotifiesAndTurnsAKnownWorkersNextVisitIntoARecordRequest()
{
    QFETCH(QString, tabNum);
    QFETCH(QString, event);
    QFETCH(QString, nextVisit);
    ServiceRig r;
    // The worker sits at station 1, so its visit on the next tick goes there.
    r.loadWorkers({{"123aaa", 1}});
    r.type("Edit4", tabNum);
    r.type("EditKSOB", event);
    // Edit3, Edit5, Edit6 and Edit7 are read as hex, so 2f becomes 0x2F and 11 becomes 0x11. Edit8
    // is taken as decimal: 4000 stays 4000 at offset 52.
    r.type("Edit3", QStringLiteral("2f"));
    r.type("Edit5", QStringLiteral("11"));
    r.type("Edit6", QStringLiteral("22"));
    r.type("Edit7", QStringLiteral("3"));
    r.type("Edit8", QStringLiteral("4000"));
    // kSob sends one 220-byte note to the monitor client at once and nothing to any station.
    r.click("BitBtn3");

    const std::vector<Bytes> notes = drain(r.monitorClient);
    QCOMPARE(notes.size(), std::size_t{1});
    const Bytes& n = notes[0];
    QCOMPARE(n.size(), std::size_t{220});
    // Reads a 32-bit little-endian value at the given offset.
    const auto at = [&](std::size_t off) {
        return static_cast<std::uint32_t>(n[off] | n[off + 1] << 8 | n[off + 2] << 16 | n[off + 3] << 24);
    };
    // The note begins with 0xA5B6, followed by the personnel number as a zero-terminated string
    // from offset 4.
    QCOMPARE(at(0), 0xA5B6u);
    QCOMPARE(std::string(reinterpret_cast<const char*>(&n[4])), tabNum.toStdString());
    // The event text is parsed as hex, as the fields above are.
    const std::uint32_t eventCode = event.toUInt(nullptr, 16);
    // state, NSP1, NSP2, fourth, event, mode, reading 3, 5, 1, 0, 0, UPW 0, UZR 0, U5V 5000, GR 20
    const std::pair<std::size_t, std::uint32_t> values[] = {
        {32, 0x2F}, {36, 0x11}, {40, 0x22}, {44, 3}, {48, eventCode}, {52, 4000},  {56, 3},  {60, 5},
        {64, 1},    {68, 0},    {72, 0},    {92, 0}, {96, 0},         {100, 5000}, {104, 20}};
    for (const auto& [off, v] : values)
        QCOMPARE(at(off), v);
    QVERIFY(r.sentTo(r.station1).empty());  // nothing to a station

    // The next poll tick visits the worker; its payload shows whether kSob turned the visit into a
    // record request.
    r.s().pollTick();
    const std::vector<Frame> visit = r.sentTo(r.station1);
    QCOMPARE(visit.size(), std::size_t{1});
    QCOMPARE(visit[0].tabNum, std::string("123aaa"));
    QCOMPARE(QString::fromStdString(visit[0].payload), nextVisit);
}

void ServiceWindowTest::badFieldTextsSendNothingAndSaySo_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    // Forty digits, too long for any of the fields tried.
    const QString overlong = QString(40, QLatin1Char('7'));
    const struct {
        const char* field;
        QString text;
        const char* button;
    } cases[] = {
        {"Edit14", "", "BitBtn4"},      {"Edit14", "xyz", "BitBtn4"},   {"Edit14", overlong, "BitBtn4"},
        {"Edit14", "ФФ", "BitBtn4"},    {"Edit14", "12 34", "BitBtn4"}, {"EditIDN", "", "BitBtn4"},
        {"EditIDN", "中文", "BitBtn4"}, {"EditSTZ", "", "BitBtn14"},    {"EditSTZ", "0x202", "BitBtn14"},
        {"EditIDN", "", "BitBtn14"},    {"EditIDN", "", "BitBtn15"},    {"EditIDN", "€ü中", "BitBtn15"},
        {"Edit4", "", "BitBtn10"},      {"Edit4", "😀", "BitBtn9"},      {"Edit4", "", "BitBtn3"},
        {"Edit3", "", "BitBtn3"},       {"Edit5", "g", "BitBtn3"},      {"Edit6", overlong, "BitBtn3"},
        {"Edit7", "Ж", "BitBtn3"},      {"EditKSOB", "", "BitBtn3"},
    };
    // Each row name carries the field, the first 8 characters of the text and the button, so every
    // row gets a name of its own.
    for (const auto& c : cases)
        QTest::newRow(qPrintable(QStringLiteral("%1 '%2' %3").arg(c.field, c.text.left(8), c.button)))
            << c.field << c.text << c.button;
}

void ServiceWindowTest::badFieldTextsSendNothingAndSaySo()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, button);
    ServiceRig r;
    r.type(field.toLatin1().constData(), text);
    r.click(button.toLatin1().constData());
    r.s().pollTick();  // a command left pending would go out here
    // Nothing may reach either station or the monitor client, nothing may stay queued for the
    // monitor, and the service trigger must stay off.
    QVERIFY(r.sentTo(r.station1).empty());
    QVERIFY(r.sentTo(r.station2).empty());
    QVERIFY(drain(r.monitorClient).empty());
    QCOMPARE(r.s().sender().monitor().pending, 0);
    QVERIFY(!r.s().sender().service().trigger);
    // Exactly one service line, naming the field and saying that nothing was sent.
    const QStringList lines = r.shown();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains(field) && lines[0].contains(QStringLiteral("ничего не отправлено")),
             qPrintable(lines[0]));
}

void ServiceWindowTest::personnelNumbersTakeSixCharactersInTheStationCodePage()
{
    ServiceRig r;
    const struct {
        QString typed;
        std::string sent;
    } cases[] = {{QStringLiteral("001aaaXYZ"), "001aaa"},
                 {QStringLiteral("Иванов"), "\xC8\xE2\xE0\xED\xEE\xE2"},
                 {QStringLiteral("ab"), "ab"}};
    for (const auto& c : cases) {
        // Only six characters go out. 001aaaXYZ is cut to 001aaa, each of the six Cyrillic letters
        // becomes one byte, and ab stays two characters, with the zero bytes after it ending the
        // parsed number.
        r.type("EditIDN", c.typed);
        // Zapros sends at once, so each round reads exactly its own frame.
        r.click("BitBtn4");
        const std::vector<Frame> sent = r.sentTo(r.station1);
        QCOMPARE(sent.size(), std::size_t{1});
        QCOMPARE(sent[0].tabNum, c.sent);
    }
    // Accepted texts write nothing to the service list.
    QVERIFY(r.shown().isEmpty());

    // kSob with a mode word that is no number takes 3000.
    r.type("Edit8", QStringLiteral("abc"));
    r.click("BitBtn3");
    // Offset 52 holds the mode word; its low 16 bits read back as 3000.
    const Bytes n = drain(r.monitorClient).at(0);
    QCOMPARE(n[52] | n[53] << 8, 3000);
}

void ServiceWindowTest::lossListAndCLoss()
{
    ServiceRig r;
    // States are indexed in directory order: index 0 is 123aaa at station 7, and index 1 is 42 at
    // station 100.
    r.loadWorkers({{"123aaa", 7}, {"42", 100}});
    WorkerStates& states = r.s().states();
    states[0].silence = 2;
    states[0].missed1 = 15;
    states[1].silence = 5;
    states[1].missed1 = 1;
    states[1].missed2 = 9;
    r.click("BitBtn16");
    // Loss lists each worker with its station padded to two digits, the personnel number, silence
    // under kZAPR and missed1 under nnLOSS; missed2 is not shown.
    QCOMPARE(r.shown(), QStringList({QStringLiteral("ST IndNum kZAPR  nnLOSS"), QStringLiteral("07   123aaa    2  15"),
                                     QStringLiteral("100   42        5  1")}));
    // cLoss zeroes missed1 only, so silence and missed2 keep their values. C empties the list so
    // the next Loss stands alone.
    r.click("BitBtn17");  // cLoss
    r.click("BitBtn8");   // C
    r.click("BitBtn16");
    QCOMPARE(r.shown(), QStringList({QStringLiteral("ST IndNum kZAPR  nnLOSS"), QStringLiteral("07   123aaa    2  0"),
                                     QStringLiteral("100   42        5  0")}));
    QCOMPARE(states[1].missed2, 9);

    // No workers loaded: the header alone.
    r.loadWorkers({});
    r.click("BitBtn8");
    r.click("BitBtn16");
    QCOMPARE(r.shown(), QStringList({QStringLiteral("ST IndNum kZAPR  nnLOSS")}));
}

void ServiceWindowTest::hostNumRdHostAndC()
{
    ServiceRig r;
    // The literal is split after \xC6 because a hex escape would otherwise swallow the digits 0
    // and 1 into the same character.
    r.loadWorkers({{"123aaa", 7},
                   {"\xC6"
                    "01",
                    12}});  // Ж01 as the directory holds it
    r.click("BitBtn6");     // Num
    // Num quotes each personnel number as converted for display, followed by the 4 5 6 columns
    // that loadWorkers adds.
    QCOMPARE(r.shown(), QStringList({QStringLiteral("07   '123aaa'  4  5 6"), QStringLiteral("12   'Ж01'  4  5 6")}));
    r.click("BitBtn8");
    // C empties the list.
    QVERIFY(r.shown().isEmpty());

    // A new host file is written, but Host keeps showing the table read at start-up until Rd-Host
    // reads the file again. The # spare line gives no entry.
    writeFileBytes(r.rig->dir.file("hostab.txt"), "5 10.1.2.3 4002\r\n# spare\r\n6 10.1.2.4 4003\r\n");
    r.click("BitBtn5");  // Host: the table as it was read
    // The two entries written by the ServiceRig constructor.
    QCOMPARE(r.shown().size(), 2);
    QVERIFY(r.shown()[0].startsWith(QStringLiteral("1   127.0.0.1:")));
    r.click("BitBtn8");
    r.click("BitBtn7");  // Rd-Host
    r.click("BitBtn5");
    QCOMPARE(r.shown(), QStringList({QStringLiteral("5   10.1.2.3:4002"), QStringLiteral("6   10.1.2.4:4003")}));
}

void ServiceWindowTest::pingWithoutADatabaseShowsTheFault()
{
    ServiceRig r;
    r.click("BitBtn12");
    r.rig->s().flushRecords();  // the answer comes from the recorder
    r.rig->desktop->refresh();
    // With no database, the ping answer lands in Edit2 as 0 1  0.
    QCOMPARE(r.c<QLineEdit>("Edit2")->text(), QStringLiteral("0 1  0"));
    r.click("BitBtn13");  // kSTAT without a connection: nothing at all
    QVERIFY(r.shown().isEmpty());
    // Neither the service list nor the scripted display got anything from kSTAT.
    QVERIFY(r.rig->scripted.shown.empty());
}

void ServiceWindowTest::serviceListKeepsTheLast20000Lines()
{
    ServiceRig r;
    // Hidden: the lines wait, no more than the list keeps.
    for (int i = 0; i < 20050; ++i)
        r.s().views().serviceLine("line " + std::to_string(i));
    // While the window is hidden, at most 20000 lines wait, so the 50 oldest of the 20050 are
    // dropped.
    QCOMPARE(r.w().list().pendingLines(), std::size_t{20000});
    QCOMPARE(r.rig->serviceList.lines.size(), std::size_t{20050});  // handed on as well
    r.w().show();                                                   // showing the window shows them
    QCOMPARE(r.w().list().shownLines(), 20000);
    QStringList lines = r.shown();
    QCOMPARE(lines.first(), QStringLiteral("line 50"));
    QCOMPARE(lines.last(), QStringLiteral("line 20049"));

    // Shown: further lines push the oldest out.
    for (int i = 0; i < 10; ++i)
        r.s().views().serviceLine("more " + std::to_string(i));
    // Once the window is shown, lines go in on the list's flush tick, not at once.
    r.w().list().flushTick();
    lines = r.shown();
    QCOMPARE(lines.size(), 20000);
    QCOMPARE(lines.first(), QStringLiteral("line 60"));
    QCOMPARE(lines.last(), QStringLiteral("more 9"));
}

void ServiceWindowTest::linkTableOneSortableRowPerStation()
{
    ServiceRig r;
    StationLinks& links = r.s().links();
    // Ten rounds: station index 0 sends and gets an answer each time, while index 1 sends ten and
    // has four unanswered and six answered.
    for (int i = 0; i < 10; ++i) {
        links.requestSent(0);
        links.requestSent(1);
        links.pollAnswered(0);
        (i < 4 ? links.pollUnanswered(1) : links.pollAnswered(1));
    }
    // A received frame on station index 0 only; its last column reads 0.0, where station 2 shows
    // -.
    links.frameReceived(0);
    r.w().show();
    auto* table = r.c<QTableWidget>("LinkTable");
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->columnCount(), int(ServiceWindow::kLinkColumns));
    const auto row = [&](int i) {
        QStringList cells;
        for (int c = 0; c < table->columnCount(); ++c)
            cells << table->item(i, c)->text();
        return cells;
    };
    const QString port1 = QString::number(r.station1.boundPort());
    const QString port2 = QString::number(r.station2.boundPort());
    QCOMPARE(row(0), QStringList({"1", "127.0.0.1:" + port1, "10", "10", "0", "0.0", "0.0"}));
    // Station 2's row holds 10, 6 and 4 from the loop, and 40.0 is 4 of 10 as a percentage.
    QCOMPARE(row(1), QStringList({"2", "127.0.0.1:" + port2, "10", "6", "4", "40.0", "-"}));

    // Sorted by loss, the worst link comes first, and stays first as the table refreshes.
    table->sortByColumn(ServiceWindow::ColLoss, Qt::DescendingOrder);
    QCOMPARE(table->item(0, ServiceWindow::ColStation)->text(), QStringLiteral("2"));
    // One more unanswered poll for station 1 makes 1 of 11, which is 9.1 percent. That is still
    // below 40.0, so station 2 stays first after refreshLinks.
    links.pollUnanswered(0);
    r.w().refreshLinks();
    QCOMPARE(table->item(0, ServiceWindow::ColStation)->text(), QStringLiteral("2"));
    QCOMPARE(table->item(1, ServiceWindow::ColLoss)->text(), QStringLiteral("9.1"));

    // A new host file: one row per entry.
    writeFileBytes(r.rig->dir.file("hostab.txt"), "9 10.0.0.9 4002\r\n");
    // Rd-Host rebuilds the table from the new file: one entry gives one row.
    r.click("BitBtn7");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, ServiceWindow::ColAddress)->text(), QStringLiteral("10.0.0.9:4002"));
}

QTEST_MAIN(ServiceWindowTest)
#include "test_service_window.moc"
