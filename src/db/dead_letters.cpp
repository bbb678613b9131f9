/*
 * Turns dead-letter entries into the file's text and reads them back. EncodeDeadLetter writes one
 * entry as marker lines, one-line fields and length-prefixed byte blocks. ParseDeadLetters runs
 * EntryReader over the bytes one entry at a time, and steps to the next marker wherever an entry
 * does not read whole. DistinctDeadLetters then applies withdrawals and drops repeats before a
 * replay.
 */
#include "db/dead_letters.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <tuple>

#include "db/durable_file.h"
#include "db/recorder_link.h"
#include "db/sql_text.h"

namespace qel {

namespace {

constexpr std::string_view kBegin = "== dead letter ==\n";
constexpr std::string_view kWithdrawn = "== withdrawn ==\n";
constexpr std::string_view kEnd = "== end ==\n";

// A text on one line of its own.
void line(std::string& out, std::string_view name, std::string_view text)
{
    // Line ends in the text become spaces, so that the field cannot spill onto a second line and
    // break the reader.
    out += name;
    out += ": ";
    for (const char c : text)
        out += c == '\n' ? ' ' : c;
    out += '\n';
}

void block(std::string& out, std::string_view name, std::string_view bytes)
{
    // The byte count lets the text hold anything, line ends and marker lines included. For
    // example, "abc" is written as "statement: 3 bytes\nabc\n".
    out += name;
    out += ": ";
    out += std::to_string(bytes.size());
    out += " bytes\n";
    out += bytes;
    out += '\n';
}

// Reads the bytes of one entry from its first line on.
class EntryReader {
public:
    explicit EntryReader(std::string_view bytes) : rest_(bytes) {}
    // How many bytes of all have been consumed so far; all must be the view the reader was built
    // on.
    std::size_t used(std::string_view all) const { return all.size() - rest_.size(); }

    bool literal(std::string_view text)
    {
        // When text is longer than what is left, substr returns the shorter rest and the
        // comparison fails, so the reader never runs past its bytes.
        if (rest_.substr(0, text.size()) != text)
            return false;
        rest_.remove_prefix(text.size());
        return true;
    }
    bool startsWith(std::string_view text) const { return rest_.substr(0, text.size()) == text; }

    // "name: " and the rest of the line.
    bool field(std::string_view name, std::string& value)
    {
        if (!literal(name) || !literal(": "))
            return false;
        // A field with no line end is a torn entry and fails.
        const std::size_t end = rest_.find('\n');
        if (end == std::string_view::npos)
            return false;
        value.assign(rest_.substr(0, end));
        rest_.remove_prefix(end + 1);
        return true;
    }

    // "name: N bytes", the N bytes and a line end.
    bool bytes(std::string_view name, std::string& value)
    {
        std::string count;
        // At least 7 characters are needed: one digit followed by " bytes".
        if (!field(name, count) || count.size() < 7 || count.compare(count.size() - 6, 6, " bytes") != 0)
            return false;
        std::uint64_t n = 0;
        // n must leave room for the line end after the block. For "3 bytes" over "abc\n", rest_[3]
        // is '\n' and the entry reads; a block cut short fails here.
        if (!number(std::string_view(count).substr(0, count.size() - 6), n) || n >= rest_.size() || rest_[n] != '\n')
            return false;
        value.assign(rest_.substr(0, n));
        rest_.remove_prefix(n + 1);
        return true;
    }

    static bool number(std::string_view digits, std::uint64_t& n)
    {
        // At most 19 digits, so 10 times n plus a digit cannot overflow 64 bits (10^19 - 1 is
        // below 2^64).
        if (digits.empty() || digits.size() > 19)
            return false;
        n = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
        }
        return true;
    }

private:
    std::string_view rest_;
};

bool readEntry(EntryReader& in, DeadLetter& d)
{
    std::string seq, error;
    std::uint64_t n = 0;
    if (in.startsWith(kWithdrawn)) {
        d.withdrawn = true;
        // A withdrawal's "written" time is stored in refused.
        return in.literal(kWithdrawn) && in.field("seq", seq) && EntryReader::number(seq, d.seq) &&
               in.field("written", d.refused) && in.literal(kEnd);
    }
    if (!in.literal(kBegin) || !in.field("seq", seq) || !EntryReader::number(seq, d.seq) ||
        !in.field("refused", d.refused) || !in.field("label", d.label) || !in.field("error", error))
        return false;
    // The error line is the number, a space and the text. With no space, the whole line must be
    // the number and the text is empty.
    const std::size_t space = error.find(' ');
    // The number must fit an int; the encoder writes negatives as 0, so no sign ever appears.
    if (!EntryReader::number(std::string_view(error).substr(0, space), n) || n > 0x7FFFFFFF)
        return false;
    d.number = static_cast<int>(n);
    d.error = space == std::string::npos ? std::string() : error.substr(space + 1);
    if (!in.bytes("statement", d.job.statement))
        return false;
    // A "count: " line marks a summary step, and then update and update-label must follow. An
    // empty count is refused, because isSummary reads an empty count as a plain statement.
    if (in.startsWith("count: ") && (!in.bytes("count", d.job.count) || d.job.count.empty() ||
                                     !in.bytes("update", d.job.update) || !in.field("update-label", d.job.updateLabel)))
        return false;
    // The job's label is not stored on its own; it takes the entry's label.
    d.job.label = d.label;
    return in.literal(kEnd);
}

}  // namespace

std::string DeadLetterPathBeside(const std::string& spoolPath)
{
    const std::size_t slash = spoolPath.rfind('/');
    // Without a slash the bare file name is returned. For example, "/var/q/spool" gives
    // "/var/q/qel-dead-letters.txt".
    return (slash == std::string::npos ? std::string() : spoolPath.substr(0, slash + 1)) + kDeadLetterFileName;
}

std::string DeadLetterTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
    // The 23-character text fits the 32-byte buffer for any four-digit year.
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &t);
    return text;
}

std::string EncodeDeadLetter(const DeadLetter& d)
{
    std::string out;
    if (d.withdrawn) {
        out += kWithdrawn;
        line(out, "seq", std::to_string(d.seq));
        line(out, "written", d.refused);
        out += kEnd;
        return out;
    }
    // 200 bytes is headroom for the marker and field lines around the blocks.
    out.reserve(200 + d.job.statement.size() + d.job.count.size() + d.job.update.size());
    out += kBegin;
    line(out, "seq", std::to_string(d.seq));
    line(out, "refused", d.refused);
    line(out, "label", d.label);
    // A negative number is written as 0, because the reader takes digits only.
    line(out, "error", std::to_string(d.number < 0 ? 0 : d.number) + (d.error.empty() ? "" : " " + d.error));
    block(out, "statement", d.job.statement);
    if (d.job.isSummary()) {
        block(out, "count", d.job.count);
        block(out, "update", d.job.update);
        line(out, "update-label", d.job.updateLabel);
    }
    out += kEnd;
    return out;
}

DeadLetterScan ParseDeadLetters(std::string_view bytes)
{
    DeadLetterScan scan;
    std::size_t at = 0;
    // Each pass either reads one whole entry or skips to the next marker, so at always moves
    // forward and the loop ends.
    while (at < bytes.size()) {
        const std::string_view rest = bytes.substr(at);
        EntryReader in(rest);
        DeadLetter d;
        if (readEntry(in, d)) {
            scan.letters.push_back(std::move(d));
            at += in.used(rest);
            continue;
        }
        // Not an entry here: on to the next place one begins (a torn entry ends without a
        // line end, and the next append follows it directly).
        const std::size_t nextLetter = bytes.find(kBegin, at + 1);
        const std::size_t nextWithdrawal = bytes.find(kWithdrawn, at + 1);
        std::size_t next = std::min(nextLetter, nextWithdrawal);
        if (next == std::string_view::npos)
            next = bytes.size();
        // Only the first unreadable place is described; skippedBytes sums all of them.
        if (scan.why.empty())
            scan.why = "no whole entry at byte " + std::to_string(at) + " of " + std::to_string(bytes.size());
        scan.skippedBytes += next - at;
        at = next;
    }
    return scan;
}

std::vector<DeadLetter> DistinctDeadLetters(std::vector<DeadLetter> letters)
{
    // The last withdrawal of each seq: the entries of that seq before it are left out.
    std::map<std::uint64_t, std::size_t> withdrawnUpTo;
    // The index of the last withdrawal of each seq; a later withdrawal overwrites an earlier one.
    for (std::size_t i = 0; i < letters.size(); ++i)
        if (letters[i].withdrawn)
            withdrawnUpTo[letters[i].seq] = i;
    std::set<std::tuple<std::uint64_t, std::string, std::string, std::string>> seen;
    std::vector<DeadLetter> out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        DeadLetter& d = letters[i];
        const auto w = withdrawnUpTo.find(d.seq);
        // Entries of a seq that come after its last withdrawal are kept. For example, in [A5, A5,
        // W5, B5], both A5 are dropped, W5 is never output, and B5 stays.
        if (d.withdrawn || (w != withdrawnUpTo.end() && i < w->second))
            continue;
        // Duplicates are judged by seq and the job's texts only, so the first entry's time, label
        // and reason are the ones kept.
        if (seen.emplace(d.seq, d.job.statement, d.job.count, d.job.update).second)
            out.push_back(std::move(d));
    }
    return out;
}

}  // namespace qel
