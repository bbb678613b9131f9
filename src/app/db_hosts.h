#pragma once
// The database's hosts of --db-hosts: "host[:port],..." read and checked at start, and put
// in the order the recorder tries them.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/live_settings.h"
#include "db/recorder_link.h"

namespace qel {

// Reads a list of hosts, each "name", "name:port", "[IPv6 address]" or "[IPv6 address]:port"
// (an IPv6 address without a port may go without brackets), separated by commas. Nothing
// is skipped: an empty entry, a port that is not a number from 1 to 65535, or a name for
// which resolves says false refuses the whole list, and error names the entry and what is
// wrong with it. out holds the hosts in their order, a repeated one once.
bool ParseDbHosts(std::string_view text, const std::function<bool(const std::string&)>& resolves,
                  std::vector<DbHost>& out, std::string& error);

// Whether name is an address, or a name the system's resolver knows (asked now, blocking).
bool DbHostResolves(const std::string& name);

// The hosts in the order the recorder tries them: the configuration's host first, then the
// listed ones. When the list names the configuration's host (the same name), that entry
// is the first, at its port; otherwise the configuration's host goes first at the client
// library's default port. Without a list: none (the configuration's host alone).
std::vector<DbHost> OrderDbHosts(const std::string& configured, const std::vector<DbHost>& listed);

// The configuration's database (host, user and password as the settings hold them, in
// UTF-8) with its hosts in that order, aimed at the first of them: where a single
// connection goes first (a trial, the batteries' history, a replay).
DbTarget DatabaseTarget(const LiveSettings& settings, const std::vector<DbHost>& listed);

}  // namespace qel
