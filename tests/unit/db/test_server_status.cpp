/*
 * Tests ServerStatusLines and ServerStatusErrorText. ServerStatusLines keeps only rows whose first
 * field exactly matches one of five status names and prints each as name, two spaces and value, in
 * row order. ServerStatusErrorText joins an error number and a message with a carriage return.
 */
#include <gtest/gtest.h>

#include "db/server_status.h"

using namespace qel;

TEST(ServerStatus, OnlyTheFiveNamesExactlyInTheServersOrder)
{
    // Near misses such as lowercase, a trailing space or a suffix are dropped, Uptime is not one
    // of the five, duplicates stay in order, an empty row is skipped and a row without a value
    // prints an empty one.
    const std::vector<SqlRow> rows = {
        {"Aborted_clients", "3"},
        {"aborted_connects", "9"},
        {"Bytes_received", "1200"},
        {"Bytes_sent ", "7"},
        {"Bytes_sent", "5400"},
        {"Uptime", "77"},
        {"Connections", "12"},
        {"Aborted_connects", "1"},
        {"Aborted_clientsX", "4"},
        {},
        {"Connections"},
    };
    EXPECT_EQ(ServerStatusLines(rows),
              (std::vector<std::string>{"Aborted_clients  3", "Bytes_received  1200", "Bytes_sent  5400",
                                        "Connections  12", "Aborted_connects  1", "Connections  "}));
    EXPECT_TRUE(ServerStatusLines({}).empty());
}

TEST(ServerStatus, ErrorTextHasACarriageReturnBetweenItsTwoParts)
{
    EXPECT_EQ(ServerStatusErrorText(2013, "Lost connection to server during query"),
              "Error #: 2013\rMessage: Lost connection to server during query");
    EXPECT_EQ(ServerStatusErrorText(0, ""), "Error #: 0\rMessage: ");
}
