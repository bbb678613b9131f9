#pragma once
// What every statement the record writers send must look like, whatever bytes a station
// or the worker table put into its values: one statement, its texts between quotes with
// every dangerous byte escaped, nothing outside the quotes but the statement's own
// ASCII. Shared by the unit tests and the fuzz targets.
#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

// "" when the statement is well formed, otherwise why not (with the byte offset).
// Well formed means: it starts with INSERT, REPLACE, UPDATE or SELECT; outside quotes
// only printable ASCII and tabs, no comment start, no backslash and no ';' except the
// one that ends it; every text value opens and closes with the same quote; inside a
// value no raw NUL, LF, CR, Ctrl-Z, backslash or quote of either kind, each written as
// one of the escapes \0 \n \r \Z \\ \" \'.
std::string CheckStatementWellFormed(std::string_view statement);

// The text values of a well-formed statement, unescaped, in order.
std::vector<std::string> QuotedValues(std::string_view statement);

}  // namespace qel::test
