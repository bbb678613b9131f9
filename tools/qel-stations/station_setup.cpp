/*
 * Builds the station and worker lists the simulator runs on and writes the stations back out.
 * Stations come either from a host file in the server's format or from a count of consecutive IPv4
 * addresses. Workers are either generated per station or read from the WORKER table over MySQL.
 * Every function that can fail returns false and leaves a message in error.
 */
#include "station_setup.h"

#include <arpa/inet.h>
#include <mysql.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qel::sim {

namespace {

// Accepts only a whole decimal token: empty text, trailing characters such as "12a", and values
// outside ±2147483647 all fail.
bool parseInt(const std::string& text, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < -2147483647L || v > 2147483647L)
        return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

bool readHostFile(const std::string& path, std::vector<StationDef>& out, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open host file " + path;
        return false;
    }
    // Cleared only once the file has opened, so an unopenable path leaves out as it was.
    out.clear();
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        // Bytes up to 32 separate fields, as the server reads them; CR of CR LF included.
        for (char& ch : raw)
            if (static_cast<unsigned char>(ch) <= 32)
                ch = ' ';
        std::istringstream fields(raw);
        std::string st, host, port;
        // After the mapping above, a line of only blanks or control bytes yields no token.
        if (!(fields >> st))
            continue;  // empty line
        if (st[0] == '#' || st[0] == ';')
            continue;
        StationDef d;
        in_addr probe{};
        // Anything after the port is ignored. The station number may be any int, including zero or
        // negative.
        if (!(fields >> host >> port) || !parseInt(st, d.number) || !parseInt(port, d.port) || d.port <= 0 ||
            d.port > 65535 || inet_pton(AF_INET, host.c_str(), &probe) != 1) {
            error = path + ":" + std::to_string(lineNo) + ": expected station number, IPv4 address, port";
            return false;
        }
        d.host = host;
        // Lines beyond kMaxStations are still checked for format but are not kept.
        if (out.size() < static_cast<std::size_t>(kMaxStations))
            out.push_back(d);
    }
    if (out.empty()) {
        error = "no stations in " + path;
        return false;
    }
    return true;
}

bool makeStations(int count, const std::string& baseAddress, int port, std::vector<StationDef>& out, std::string& error)
{
    in_addr base{};
    if (inet_pton(AF_INET, baseAddress.c_str(), &base) != 1) {
        error = "not an IPv4 address: " + baseAddress;
        return false;
    }
    // The address is checked before the count and the port, so a bad address is reported first.
    // Validation happens before out is cleared.
    if (count < 1 || count > kMaxStations) {
        error = "station count must be 1 to 100";
        return false;
    }
    if (port <= 0 || port > 65535) {
        error = "port must be 1 to 65535";
        return false;
    }
    out.clear();
    const std::uint32_t first = ntohl(base.s_addr);
    for (int i = 0; i < count; ++i) {
        in_addr a{};
        a.s_addr = htonl(first + static_cast<std::uint32_t>(i));
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &a, text, sizeof text);
        out.push_back(StationDef{i + 1, text, port});
    }
    return true;
}

std::vector<WorkerDef> makeWorkers(const std::vector<StationDef>& stations, int perStation)
{
    std::vector<WorkerDef> out;
    for (const StationDef& s : stations)
        for (int k = 1; k <= perStation; ++k) {
            char tab[16];
            // Both parts are reduced modulo 1000 to keep three digits each: station 7, worker 12
            // gives "007012". A perStation of zero or less adds nothing.
            std::snprintf(tab, sizeof tab, "%03d%03d", s.number % 1000, k % 1000);
            out.push_back(WorkerDef{tab, s.number});
        }
    return out;
}

bool loadWorkers(const DbOptions& db, std::vector<WorkerDef>& out, std::string& error)
{
    MYSQL* conn = mysql_init(nullptr);
    if (conn == nullptr) {
        error = "mysql_init failed";
        return false;
    }
    // Personnel numbers are single-byte texts, as the server reads them.
    mysql_options(conn, MYSQL_SET_CHARSET_NAME, "cp1251");
    // An empty socket is passed as null so the client library picks its default. The query length
    // 29 is the exact length of the SQL text.
    if (mysql_real_connect(conn, db.host.c_str(), db.user.c_str(), db.password.c_str(), db.name.c_str(), db.port,
                           db.socket.empty() ? nullptr : db.socket.c_str(), 0) == nullptr ||
        mysql_real_query(conn, "SELECT TABNUM, ST FROM WORKER", 29) != 0) {
        error = std::string("database: ") + mysql_error(conn);
        mysql_close(conn);
        return false;
    }
    MYSQL_RES* res = mysql_store_result(conn);
    if (res == nullptr) {
        error = std::string("database: ") + mysql_error(conn);
        mysql_close(conn);
        return false;
    }
    // The list is replaced only once the result set is in hand, so failures leave out untouched.
    out.clear();
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        const unsigned long* lengths = mysql_fetch_lengths(res);
        if (row[0] == nullptr || row[1] == nullptr)
            continue;
        // TABNUM is copied by its reported length, keeping any embedded bytes. ST goes through
        // atoi, so non-numeric text becomes station 0. Rows with a NULL column are skipped.
        out.push_back(WorkerDef{std::string(row[0], lengths[0]), std::atoi(row[1])});
    }
    mysql_free_result(res);
    mysql_close(conn);
    return true;
}

bool writeHostFile(const std::string& path, const std::vector<StationDef>& stations, std::string& error)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    // Lines end in CR LF; readHostFile turns the CR into a blank, so the file reads back.
    f << "# simulated stations (qel-stations)\r\n";
    for (const StationDef& s : stations)
        f << s.number << "   " << s.host << "   " << s.port << "\r\n";
    // Closing flushes the buffer, so checking the stream afterwards also catches failed writes.
    f.close();
    if (!f) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace qel::sim
