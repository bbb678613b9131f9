/*
 * Counts ping results the same way DbPingFigures does, keeping the timer count in kPING and the
 * button count in manualPings, and logs kPING after a fixed number of timer pings. Also formats
 * one line of the loss list.
 */
#include "network/link_statistics.h"

#include <cstdio>

#include "common/sinks.h"
#include "common/views.h"

namespace qel {

namespace {
// This file's own hour length, counted in timer pings.
constexpr int kPingsPerHour = 6;

bool succeeded(const PingResult& r)
{
    return r.result == 0 && r.fault == 0;
}
}  // namespace

std::string LossListLine(int st, std::string_view paddedTabNum, int kZAPR, int nnLOSS)
{
    char line[128];
    // %.*s prints exactly the view's length, so the view needs no NUL. For example, st 3,
    // "00001234", kZAPR 5 and nnLOSS 2 give "03   00001234  5  2".
    std::snprintf(line, sizeof line, "%2.2d   %.*s  %d  %d", st, static_cast<int>(paddedTabNum.size()),
                  paddedTabNum.data(), kZAPR, nnLOSS);
    return line;
}

LinkStatistics::LinkStatistics(Views& views, EventLog& log) : views_(views), log_(log) {}

void LinkStatistics::show(const PingResult& r, int count)
{
    // A failed ping shows its result and fault flag as they are.
    char text[64];
    std::snprintf(text, sizeof text, "%X %X  %d", static_cast<unsigned>(r.result), static_cast<unsigned>(r.fault),
                  count);
    views_.service.lastPingText = text;
}

void LinkStatistics::onTimerPing(const PingResult& r)
{
    if (succeeded(r))
        ++kPING;
    show(r, kPING);
    // Every timer ping advances the counter, answered or not. It returns to 0 on reaching 6, when
    // the count goes to the log.
    if (++hourCounter >= kPingsPerHour) {
        hourCounter = 0;
        char text[32];
        std::snprintf(text, sizeof text, "kPING=%d", kPING);
        log_.WriteLog(text);
    }
}

void LinkStatistics::onManualPing(const PingResult& r)
{
    if (succeeded(r))
        ++manualPings;
    show(r, manualPings);
}

}  // namespace qel
