#pragma once
// The metrics: the station link figures, the database counts and the poll figures in the
// Prometheus text exposition format. The metrics file is rewritten every 10 s, written to a
// temporary file beside it and renamed over it, so that a reader (the node exporter's
// textfile collector, a script) never sees half a file; the HTTP endpoint serves the same
// text at /metrics.
#include <functional>
#include <string>

#include "health/battery_report.h"

namespace qel {

class PollScheduler;
class StationLinks;
class StationTable;
class LineSink;
struct DbCounters;
class Recorder;
class UdpEndpoints;

struct MetricsSources {
    const StationTable& stations;
    const StationLinks& links;
    const DbCounters& db;
    const PollScheduler& scheduler;
    const Recorder* recorder = nullptr;
    const UdpEndpoints* endpoints = nullptr;
    // The batteries of the server's workers, when it keeps them.
    std::function<BatteryCounts()> batteries = {};
};

// The text, as the file holds it and the endpoint serves it.
std::string RenderMetrics(const MetricsSources& sources);

class MetricsFile {
public:
    // problems: where a failed write is told (once, until a write succeeds again).
    MetricsFile(std::string path, MetricsSources sources, LineSink* problems = nullptr);

    // Writes the file now; false when it could not be written (the last good one stays).
    bool tick();

    // The file's text as tick() writes it.
    std::string render() const { return RenderMetrics(s_); }

    const std::string& path() const { return path_; }

private:
    std::string path_;
    MetricsSources s_;
    LineSink* problems_;
    bool failing_ = false;
};

}  // namespace qel
