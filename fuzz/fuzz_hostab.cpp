// hostab.txt of any bytes: the table keeps within 100 entries, every host text is a
// terminated text that either parses as an IPv4 address or is told as unreachable, a
// refused line is a line of the file, and a refused reading keeps the count it found.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "common/views.h"
#include "fuzz_support.h"
#include "network/station_table.h"

using namespace qel;
using namespace qel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CheckingLines lines;
    static SilentBoxes boxes;
    static Views views;
    views.serviceList = &lines;
    views.boxes = &boxes;

    auto table = std::make_unique<StationTable>("/nonexistent", views);
    // A table read before: a refused reading must leave its count alone.
    table->setCount(3);

    std::FILE* file = size > 0 ? ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb") : std::tmpfile();
    if (!file)
        Fail("no stream for the input");
    const int result = table->ReadHostStream(file);
    std::fclose(file);

    const HostReadReport& r = table->lastReport();
    // Lines as the report counts them: a CR LF pair, a lone CR or a lone LF ends one.
    int fileLines = 1;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == 10 || (data[i] == 13 && !(i + 1 < size && data[i + 1] == 10)))
            ++fileLines;

    if (result < 0 || result > 101)
        Fail("result %d", result);
    if (table->count() < 0 || table->count() > 100)
        Fail("count %d", table->count());
    if (r.stored < 0 || r.stored > 100)
        Fail("%d entries stored", r.stored);
    if (result == 0) {
        if (table->count() != r.stored)
            Fail("count %d after reading %d entries", table->count(), r.stored);
        if (r.refusedLine != 0)
            Fail("a refused line on a reading that went to the end");
    } else {
        if (table->count() != 3)
            Fail("a refused reading changed the count to %d", table->count());
        if (result != r.stored + 1)
            Fail("result %d with %d entries stored before the refused line", result, r.stored);
        if (r.refusedLine < 1 || r.refusedLine > fileLines || r.reason.empty() || !IsUtf8(r.reason))
            Fail("refused line %d of %d, reason '%s'", r.refusedLine, fileLines, r.reason.c_str());
    }

    int unreachable = 0;
    for (int slot = 0; slot < r.stored; ++slot) {
        const StationEntry& e = table->entry(slot);
        const std::size_t len = strnlen(e.host, sizeof e.host);
        if (len == 0 || len >= sizeof e.host)
            Fail("slot %d: host text of %zu bytes", slot, len);
        for (std::size_t i = 0; i < len; ++i)
            if (static_cast<unsigned char>(e.host[i]) <= 32)
                Fail("slot %d: a separator inside the host text", slot);
        in_addr addr{};
        if (inet_pton(AF_INET, e.host, &addr) != 1)
            ++unreachable;
        std::string text;
        if (slot < table->count() && table->FormatStationEntry(slot, text) != 0)
            Fail("slot %d cannot be listed", slot);
    }
    if (unreachable != r.badHosts)
        Fail("%d host texts do not parse, %d told", unreachable, r.badHosts);
    if ((r.badHosts > 0) != (r.badHostLine > 0) || r.badHostLine > fileLines || !IsUtf8(r.badHost))
        Fail("unreachable host told on line %d of %d", r.badHostLine, fileLines);
    return 0;
}
