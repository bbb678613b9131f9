#pragma once
// The database server's own status counters, as the service window's "kSTAT" lists them:
// "SHOW STATUS;" and five of its rows, in the server's order.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql_connection.h"

namespace qel {

// Compared byte for byte: same length, same case.
constexpr std::array<std::string_view, 5> kStatusNamesOfInterest{"Aborted_clients", "Aborted_connects",
                                                                 "Bytes_received", "Bytes_sent", "Connections"};

struct ServerStatusListing {
    bool ran = false;                // false without a connection: nothing was asked
    int errorNumber = 0;             // the client library's error number, 0 when the rows came
    std::string errorText;           // its text, UTF-8
    std::vector<std::string> lines;  // "name  value" for each row of interest
};

// The lines of the rows whose name is one of the five: the name, two blanks, the value.
std::vector<std::string> ServerStatusLines(const std::vector<SqlRow>& rows);

// The text of the box a refused "SHOW STATUS;" shows: "Error #: N", a carriage return
// (character 13) and "Message: " with the library's text.
std::string ServerStatusErrorText(int number, std::string_view text);

// What "kSTAT" asks.
constexpr const char* kServerStatusQuery = "SHOW STATUS;";

}  // namespace qel
