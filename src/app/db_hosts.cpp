/*
 * Turns the --db-hosts text into a checked list of hosts and orders them for connecting.
 * ParseDbHosts cuts the text at commas and trims each piece. It hands each piece to readEntry for
 * name and port, asks the resolves callback about the name, and keeps the first of any equal
 * hosts; any failure clears out and fills error. OrderDbHosts puts the configured host in front.
 * DatabaseTarget builds the target from the settings, converted with utf8ToCp1251, and aims it at
 * that first host.
 */
#include "app/db_hosts.h"

#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>

#include "common/cp1251.h"
#include "common/text.h"

namespace qel {

namespace {

bool readPort(std::string_view text, unsigned& port)
{
    // Five digits at most keeps stoul in range; "99999" still fails the range check below, and "0"
    // is refused too.
    if (text.empty() || text.size() > 5 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    port = static_cast<unsigned>(std::stoul(std::string(text)));
    return port >= 1 && port <= 65535;
}

// One entry into host; the reason when it cannot be read.
std::string readEntry(std::string_view entry, DbHost& host)
{
    // Precondition: entry is not empty, because front() is read; ParseDbHosts refuses empty
    // entries before calling here.
    std::string_view name = entry, port;
    bool hasPort = false;
    if (entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos)
            return "the IPv6 address has no closing ']'";
        name = entry.substr(1, close - 1);
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':')
                return "only ':port' may follow the ']'";
            port = rest.substr(1);
            hasPort = true;
        }
    } else if (const std::size_t colon = entry.find(':');
               colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
        // Exactly one colon means name:port, so "db:3306" gives db and 3306. With two or more
        // colons, as in a bare "::1", the whole entry stays the name and has no port.
        name = entry.substr(0, colon);
        port = entry.substr(colon + 1);
        hasPort = true;
    }
    if (name.empty())
        return "no host is named";
    host.name = std::string(name);
    // Port 0 means no port was given, the same value OrderDbHosts uses for the configured host.
    // "db:" has an empty port, which readPort refuses.
    host.port = 0;
    if (hasPort && !readPort(port, host.port))
        return "the port must be a number from 1 to 65535";
    return std::string();
}

}  // namespace

bool ParseDbHosts(std::string_view text, const std::function<bool(const std::string&)>& resolves,
                  std::vector<DbHost>& out, std::string& error)
{
    out.clear();
    error.clear();
    std::size_t number = 0;
    for (std::size_t from = 0;;) {
        // Each pass takes the piece up to the next comma. "a,,b", a trailing comma and an empty
        // text all yield an empty entry and refuse the list.
        const std::size_t comma = text.find(',', from);
        const std::string_view entry =
            TrimBlanks(text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
        ++number;
        const std::string where = "entry " + std::to_string(number) + " \"" + std::string(entry) + "\": ";
        if (entry.empty()) {
            error = "entry " + std::to_string(number) + " is empty";
            out.clear();
            return false;
        }
        DbHost host;
        if (const std::string why = readEntry(entry, host); !why.empty()) {
            error = where + why;
            out.clear();
            return false;
        }
        if (!resolves(host.name)) {
            error = where + "the name \"" + host.name + "\" does not resolve";
            out.clear();
            return false;
        }
        // Duplicates are judged by DbHost's ==, and the first occurrence keeps its place.
        if (std::find(out.begin(), out.end(), host) == out.end())
            out.push_back(std::move(host));
        if (comma == std::string_view::npos)
            return true;
        from = comma + 1;
    }
}

bool DbHostResolves(const std::string& name)
{
    const QString text = QString::fromStdString(name);
    // A literal address is accepted without a lookup; only other names reach the blocking
    // resolver.
    if (QHostAddress address; address.setAddress(text))
        return true;
    return QHostInfo::fromName(text).error() == QHostInfo::NoError;
}

std::vector<DbHost> OrderDbHosts(const std::string& configured, const std::vector<DbHost>& listed)
{
    if (listed.empty())
        return {};
    std::vector<DbHost> hosts;
    const auto same = std::find_if(listed.begin(), listed.end(), [&](const DbHost& h) { return h.name == configured; });
    // Example: configured "db1" with listed {db2, db1:3307} gives {db1:3307, db2}; with listed
    // {db2} it gives {db1 at port 0, db2}.
    hosts.push_back(same != listed.end() ? *same : DbHost{configured, 0});
    for (const DbHost& h : listed)
        if (!(h == hosts.front()))
            hosts.push_back(h);
    return hosts;
}

DbTarget DatabaseTarget(const LiveSettings& settings, const std::vector<DbHost>& listed)
{
    DbTarget target{utf8ToCp1251(settings.dbHost), utf8ToCp1251(settings.dbUser), utf8ToCp1251(settings.dbPassword)};
    target.hosts = OrderDbHosts(target.host, listed);
    if (!target.hosts.empty())
        target = AtHost(std::move(target), target.hosts.front());
    return target;
}

}  // namespace qel
