#pragma once
// svreport.txt as another program reads it: plain single-byte text, entries of a time
// line and a message line, every message one the server writes, and each start-up's
// lines one after another.
#include <cstddef>
#include <regex>
#include <string>
#include <vector>

namespace qel::test {

// The bytes of the file above 0x7F.
inline std::size_t bytesAbove7F(const std::string& bytes)
{
    std::size_t n = 0;
    for (const char c : bytes)
        n += static_cast<unsigned char>(c) > 0x7F;
    return n;
}

// The message lines of the log, in order, without their trailing blank; false when the
// file is not made of whole two-line entries.
inline bool eventLogMessages(const std::string& bytes, std::vector<std::string>& messages, std::string& why)
{
    static const std::regex timeLine(R"(\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d )");
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) {
            why = "the file does not end with a line end";
            return false;
        }
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    if (lines.size() % 2 != 0) {
        why = "an odd number of lines";
        return false;
    }
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        if (!std::regex_match(lines[i], timeLine)) {
            why = "line " + std::to_string(i + 1) + " is no time line: " + lines[i];
            return false;
        }
        const std::string& m = lines[i + 1];
        if (m.empty() || m.back() != ' ') {
            why = "line " + std::to_string(i + 2) + " does not end with a blank: " + m;
            return false;
        }
        messages.push_back(m.substr(0, m.size() - 1));
    }
    return true;
}

// Empty when the log is sound; otherwise what is wrong with it. Beyond the fixed
// messages, only the lines an operator must act on: the database lost, back, stalled
// and moving again, the spool filling up, full, failing and taking records again.
inline std::string eventLogFault(const std::string& bytes)
{
    if (const std::size_t high = bytesAbove7F(bytes); high > 0)
        return std::to_string(high) + " bytes above 0x7F";
    std::vector<std::string> messages;
    std::string why;
    if (!eventLogMessages(bytes, messages, why))
        return why;
    static const std::regex allowed(
        "Start  Programm|Monitor-socet (OK|ERROR)|QEL-socet (OK|ERROR)|MySQL-server (OK|ERROR)|Exit  Programm|"
        "ShutDown Computer|Init UDP-MON|kPING=-?\\d+|"
        "MySQL-server LOST, .*|MySQL-server BACK, .*|MySQL-server STALLED, .*|MySQL-server MOVES AGAIN, .*|"
        "Spool nearly full: .*|Spool full: .*|Spool write failed: .*|Spool takes records again, .*");
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!std::regex_match(messages[i], allowed))
            return "message " + std::to_string(i + 1) + " is not one the server writes: " + messages[i];
    static const std::regex startUp[] = {std::regex("Monitor-socet (OK|ERROR)"), std::regex("QEL-socet (OK|ERROR)"),
                                         std::regex("MySQL-server (OK|ERROR)")};
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i] != "Start  Programm")
            continue;
        for (std::size_t k = 0; k < 3; ++k)
            if (i + 1 + k >= messages.size() || !std::regex_match(messages[i + 1 + k], startUp[k]))
                return "start-up line " + std::to_string(k + 2) + " after message " + std::to_string(i + 1) +
                       " is missing or out of place";
    }
    return {};
}

}  // namespace qel::test
