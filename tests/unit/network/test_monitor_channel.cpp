/*
 * Drives the monitor channel with records built field by field, then checks the monitor command
 * state each record leaves and what the next poll tick sends to stations. Only 204-byte records
 * with the right magic count; every datagram still resets the watchdog to 15. A valid record sets
 * the target TABNUM and FabNum whatever its code, and the code decides whether the parameters and
 * selector are taken. The pending command goes out at the next tick and is then cleared, so only
 * the last record before a tick is sent. A seeded random run checks that arbitrary datagrams keep
 * these rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "unit/network/scheduler_rig.h"

using namespace qel;
using namespace qel::test;

namespace {

// Writes v as four little-endian bytes at offset at; the vector must already reach at + 4.
void putInt(std::vector<std::uint8_t>& r, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Layout: magic at 0, TABNUM at 4 to 9, FabNum at 12 to 19, selector at 20, code at 28, P1 to P3
// at 32, 36 and 40, and 24 data values from 68.
struct Record {
    std::uint32_t magic = 0xA5B7;
    const char* tab = "123aaa";
    std::uint64_t fab = 0;
    std::uint32_t selector = 0;
    std::uint32_t code = 0;
    std::uint32_t p1 = 0, p2 = 0, p3 = 0;
    // Values not given are written as 0.
    std::vector<std::uint32_t> data;

    std::vector<std::uint8_t> bytes(std::size_t length = 204) const
    {
        // Built at no less than full size so every field fits, then cut to length or padded with
        // 0xEE.
        std::vector<std::uint8_t> r(std::max<std::size_t>(length, 204), 0xEE);  // reserved bytes are not read
        putInt(r, 0, magic);
        std::memcpy(&r[4], tab, 6);
        for (int i = 0; i < 8; ++i)
            r[12 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(fab >> (8 * i));
        putInt(r, 20, selector);
        putInt(r, 28, code);
        putInt(r, 32, p1);
        putInt(r, 36, p2);
        putInt(r, 40, p3);
        for (std::size_t i = 0; i < 24; ++i)
            putInt(r, 68 + 4 * i, i < data.size() ? data[i] : 0);
        r.resize(length);
        return r;
    }
};

void deliver(SchedulerRig& rig, const std::vector<std::uint8_t>& bytes)
{
    // The sender's address and port are fixed; the length is passed separately from the buffer.
    rig.monitor.handleMonitorDatagram(static_cast<int>(bytes.size()), bytes.data(), "127.0.0.1", 40000);
}

}  // namespace

TEST(MonitorChannel, ChargeStartRecordReachesEveryStationAtTheNextTickInsteadOfASweep)
{
    SchedulerRig rig;
    rig.listStations({1, 2, 3});
    rig.loadWorkers({{"001aaa", 1}});
    Record r;
    r.code = 2;
    r.fab = 0x0102030405060708ull;
    deliver(rig, r.bytes());
    EXPECT_EQ(rig.views.service.lastMonitorCommand, "2");
    // Any datagram, void or not, resets the watchdog to 15.
    EXPECT_EQ(rig.endpoints.monitorWatchdog, 15);

    // Code 2 goes out in the next tick to each listed station in table order, as class 0x79, code
    // 0xA1 and P2 0x0101, carrying the record's TABNUM rather than a worker's.
    const auto sent = rig.ticks();
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].station, i + 1);
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].cls, 0x79);
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].code, 0xA1);
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].p1, 0);
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].p2, 0x0101);
        EXPECT_EQ(sent[static_cast<std::size_t>(i)].tabNum, "123aaa");
    }
    // The FabNum stays in the send target: later polls carry it too.
    const auto& frame = rig.stationOut.sent[0].bytes;
    // FabNum 0x0102030405060708 is written low byte first into bytes 6 to 13.
    EXPECT_EQ(std::vector<std::uint8_t>(frame.begin() + 6, frame.begin() + 14),
              (std::vector<std::uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    // Once sent, the command is cleared.
    EXPECT_EQ(rig.sender.monitor().pending, 0);
    // The worker at station 1 was not asked in this tick.
    EXPECT_EQ(rig.states[0].awaitingReply, 0);  // no sweep in that tick
}

TEST(MonitorChannel, RecordsThatAreVoid)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool parametersCleared;
    };
    Record wrongMagic;
    wrongMagic.magic = 0xA5B6;
    wrongMagic.code = 2;
    Record valid;
    valid.code = 2;
    // Only exactly 204 bytes make a record, so one byte short or one byte long is void too.
    const Case cases[] = {
        {"100 bytes", valid.bytes(100), false},
        {"203 bytes", valid.bytes(203), false},
        {"205 bytes", valid.bytes(205), false},
        {"wrong magic", wrongMagic.bytes(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerRig rig;
        rig.endpoints.monitorWatchdog = 3;
        rig.sender.monitor().P1 = rig.sender.monitor().P2 = rig.sender.monitor().P3 = 9;
        rig.sender.monitor().pending = 4;  // a command already waiting stays
        deliver(rig, c.bytes);
        EXPECT_EQ(rig.endpoints.monitorWatchdog, 15);
        EXPECT_EQ(rig.sender.monitor().pending, 4);
        EXPECT_EQ(rig.sender.monitor().P1, c.parametersCleared ? 0 : 9);
        EXPECT_EQ(rig.sender.monitor().P3, c.parametersCleared ? 0 : 9);
        EXPECT_EQ(rig.views.service.lastMonitorCommand, "");
        // The target TABNUM stays empty for every void record.
        EXPECT_STREQ(rig.sender.monitor().tabNum, "");
    }
}

TEST(MonitorChannel, WhatEachCommandCodeTakes)
{
    struct Case {
        std::uint32_t code;
        int pending;
        bool takesParameters;
        bool takesSelector;
    } cases[] = {
        {1, 1, false, false},        {11, 11, false, false},     {30, 30, false, false},
        {0x93, 0x93, true, false},   {0xA3, 0xA3, true, false},  {0x83, 0x83, true, false},
        {0x101, 0x101, false, true}, {0x102, 0x102, true, true}, {0x55, 4, false, false},
    };
    // 0x55 is not a command, so pending stays 4. It still shows in the window as "85" and sets the
    // target.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        SchedulerRig rig;
        rig.sender.monitor().pending = 4;  // an unknown code leaves what was waiting
        Record r;
        r.code = c.code;
        r.selector = 5;
        r.p1 = 1;
        r.p2 = 2;
        r.p3 = 3;
        r.tab = "9z9z9z";
        r.fab = 77;
        deliver(rig, r.bytes());
        const auto& m = rig.sender.monitor();
        EXPECT_EQ(m.pending, c.pending);
        EXPECT_EQ(m.P1, c.takesParameters ? 1 : 0);
        EXPECT_EQ(m.P3, c.takesParameters ? 3 : 0);
        EXPECT_EQ(m.selector, c.takesSelector ? 5 : 0);  // 0 until a 0x101 or 0x102 supplies one
        EXPECT_EQ(rig.views.service.lastMonitorCommand, std::to_string(c.code));
        // Every valid record sets the target, whatever its code.
        EXPECT_STREQ(m.tabNum, "9z9z9z");
        EXPECT_EQ(rig.writer.target().fabNum[0], 77);
    }
}

TEST(MonitorChannel, BlockCommandsPackTheirDataValues)
{
    SchedulerRig rig;
    rig.listStations({1});
    Record r;
    r.code = 0xB09F;
    r.p1 = 0x4321;
    for (std::uint32_t i = 0; i < 24; ++i)
        r.data.push_back(0xABCD0000u | (i == 0 ? 0x1234u : i == 1 ? 0x5678u : i));
    deliver(rig, r.bytes());
    const auto& m = rig.sender.monitor();
    // 0xB09F is stored as 0xA09F, with the record's P1 in P0.
    EXPECT_EQ(m.pending, 0xA09F);
    EXPECT_EQ(m.P0, 0x4321);
    // Each value packs as its low 16 bits, little-endian: 0x1234 gives 34 12, and the 24th value,
    // 23, lands at bytes 46 and 47.
    EXPECT_EQ(std::vector<std::uint8_t>(m.data, m.data + 6), (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56, 2, 0}));
    EXPECT_EQ(m.data[46], 23);
    EXPECT_EQ(m.data[47], 0);

    rig.ticks();
    ASSERT_EQ(rig.stationOut.sent.size(), 1u);
    const auto& f = rig.stationOut.sent[0].bytes;
    EXPECT_EQ(f[5], 0x79);
    // The frame code is the low byte of the pending command. P0 follows at bytes 29 and 30,
    // little-endian, then the first packed value.
    EXPECT_EQ(f[26], 0x9F);
    EXPECT_EQ(f[28], 53);
    EXPECT_EQ(f[29], 0x21);
    EXPECT_EQ(f[30], 0x43);
    EXPECT_EQ(f[31], 0x34);
    EXPECT_EQ(f[32], 0x12);

    Record c;
    c.code = 0xA09C;
    c.p1 = 7;
    for (std::uint32_t i = 0; i < 24; ++i)
        c.data.push_back(0x1100u + i);
    deliver(rig, c.bytes());
    // The tick above sent and cleared the 0xB09F, so this record fills an empty state.
    EXPECT_EQ(m.pending, 0xA09C);
    EXPECT_EQ(m.P0, 7);
    // 0xA09C keeps one byte per value: 0x1100 + i gives i, so the first 16 bytes read 0 to 15.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(m.data[i], i) << i;
}

TEST(MonitorChannel, OnlyTheLastRecordBeforeATickIsSent)
{
    SchedulerRig rig;
    rig.listStations({1});
    Record stop, start;
    stop.code = 1;
    start.code = 2;
    deliver(rig, stop.bytes());
    // The start record overwrites the stop record before any tick.
    deliver(rig, start.bytes());
    const auto sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    // 0x0101 is the start record's P2, as in the first test.
    EXPECT_EQ(sent[0].p2, 0x0101);
    EXPECT_TRUE(rig.ticks().empty());  // sent exactly once
}

TEST(MonitorChannel, SelectorOfA101RecordAppliesToOneFrame)
{
    SchedulerRig rig;
    rig.listStations({1});
    rig.loadWorkers({{"001aaa", 1}});
    Record r;
    r.code = 0x101;
    r.selector = 5;
    deliver(rig, r.bytes());
    auto sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    // Header 0x80 with selector 5 in the low nibble, and class 0x7A.
    EXPECT_EQ(sent[0].byte0, 0x85);
    EXPECT_EQ(sent[0].cls, 0x7A);
    // The selector applies to one frame only: this tick's frame, code 0x92, carries header 0x81.
    sent = rig.ticks();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].byte0, 0x81);
    EXPECT_EQ(sent[0].code, 0x92);
}

TEST(MonitorChannel, SelectorCommandsBeforeAny101Or102CarryNibble0)
{
    // The monitor command state starts empty: until a 0x101 or 0x102 record supplies a
    // selector value, the commands that use it go out with header byte 0x80.
    for (const std::uint32_t code : {0x83u, 0xA09Cu}) {
        SCOPED_TRACE(code);
        SchedulerRig rig;
        rig.listStations({1});
        Record r;
        r.code = code;
        r.p1 = 0x0102;
        deliver(rig, r.bytes());
        const auto sent = rig.ticks();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].byte0, 0x80);
        EXPECT_EQ(sent[0].cls, 0x7A);
        // The frame code is the low byte of the record's code: 0x83 or 0x9C.
        EXPECT_EQ(sent[0].code, code & 0xFF);

        // Once a 0x101 has set one, the same command carries it.
        Record select;
        select.code = 0x101;
        select.selector = 6;
        deliver(rig, select.bytes());
        // This tick sends the 0x101 frame, so the next tick sends the repeated command.
        rig.ticks();
        deliver(rig, r.bytes());
        const auto again = rig.ticks();
        ASSERT_EQ(again.size(), 1u);
        // 0x80 | 6: the selector stays in the command state for later commands.
        EXPECT_EQ(again[0].byte0, 0x86);
    }
}

TEST(MonitorChannel, TraceLineWhenKMonIsChecked)
{
    SchedulerRig rig;
    Record r;
    r.code = 0xA3;
    r.p1 = 1;
    r.p2 = 2;
    r.p3 = 3;
    deliver(rig, r.bytes());
    // No trace line is written while traceMonitor is off.
    EXPECT_TRUE(rig.lines.lines.empty());
    rig.views.checks.traceMonitor = true;
    deliver(rig, r.bytes());
    // The trace gives the code in hex, then P1 to P3, each after two spaces.
    EXPECT_EQ(rig.lines.lines, std::vector<std::string>{"mon A3  1  2  3"});
}

TEST(MonitorChannel, ArbitraryDatagramsLeaveASoundState)
{
    SchedulerRig rig;
    rig.listStations({1});
    const std::vector<std::uint32_t> accepted = {1,    2,    4,    10,   11,    20,    30,     0x93,  0x94,
                                                 0x9E, 0xA3, 0xA6, 0x83, 0x101, 0x102, 0xA09C, 0xB09F};
    std::uint32_t seed = 12345;
    // A fixed-seed linear congruential generator, so every run feeds the same 3000 datagrams.
    const auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int n = 0; n < 3000; ++n) {
        // A third of the sizes are exactly 204; the rest are random from 0 to 399 and may still be
        // 204.
        std::vector<std::uint8_t> bytes(next() % 3 == 0 ? 204 : next() % 400);
        for (auto& b : bytes)
            b = static_cast<std::uint8_t>(next() >> 16);
        // Half of the 204-byte datagrams get the magic, and half of those get an accepted code, so
        // valid records with random fields are fed as well as noise.
        if (bytes.size() == 204 && n % 2 == 0) {
            putInt(bytes, 0, 0xA5B7);
            if (n % 4 == 0)
                putInt(bytes, 28, accepted[next() % accepted.size()]);
        }
        const int before = rig.sender.monitor().pending;
        rig.endpoints.monitorWatchdog = 2;
        rig.monitor.handleMonitorDatagram(static_cast<int>(bytes.size()), bytes.data(), "127.0.0.1", 1);
        const auto& m = rig.sender.monitor();
        // Each datagram, whatever its content, resets the watchdog.
        ASSERT_EQ(rig.endpoints.monitorWatchdog, 15);
        // Pending either stays as it was, becomes an accepted code, or becomes 0xA09F, the stored
        // form of 0xB09F.
        ASSERT_TRUE(m.pending == before || m.pending == 0xA09F ||
                    std::find(accepted.begin(), accepted.end(), static_cast<std::uint32_t>(m.pending)) !=
                        accepted.end())
            << std::hex << m.pending;
        // The TABNUM copied from a record always ends after six bytes.
        ASSERT_EQ(m.tabNum[6], '\0');
        if (n % 7 == 0) {
            // Every seventh datagram a tick runs, and it must leave nothing pending.
            rig.scheduler.pollTick();
            ASSERT_EQ(rig.sender.monitor().pending, 0);
        }
    }
}
