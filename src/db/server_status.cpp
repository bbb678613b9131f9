/*
 * Turns status rows into "name  value" lines, keeping only names in kStatusNamesOfInterest, in the
 * rows' order, and skipping empty rows. A row without a value gets an empty value.
 * ServerStatusErrorText joins the error number and the message with a carriage return between
 * them.
 */
#include "db/server_status.h"

#include <algorithm>

#include "db/mariadb_connection.h"

namespace qel {

std::vector<std::string> ServerStatusLines(const std::vector<SqlRow>& rows)
{
    std::vector<std::string> lines;
    for (const SqlRow& row : rows) {
        if (row.empty())
            continue;
        const std::string& name = row[0];
        if (std::find(kStatusNamesOfInterest.begin(), kStatusNamesOfInterest.end(), name) ==
            kStatusNamesOfInterest.end())
            continue;
        lines.push_back(name + "  " + (row.size() > 1 ? row[1] : std::string()));
    }
    return lines;
}

std::string ServerStatusErrorText(int number, std::string_view text)
{
    std::string s = "Error #: " + std::to_string(number);
    s += '\r';
    s += "Message: ";
    s += text;
    return s;
}

}  // namespace qel
