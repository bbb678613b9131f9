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
// A replay that is broken off by a lost connection or a refused commit tries again this
// often (a deadlock or a lock wait undoes the whole transaction).
constexpr int kReplayAttempts = 5;

// A text on one line of its own.
void line(std::string& out, std::string_view name, std::string_view text)
{
    out += name;
    out += ": ";
    for (const char c : text)
        out += c == '\n' ? ' ' : c;
    out += '\n';
}

void block(std::string& out, std::string_view name, std::string_view bytes)
{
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
    std::size_t used(std::string_view all) const { return all.size() - rest_.size(); }

    bool literal(std::string_view text)
    {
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
        if (!field(name, count) || count.size() < 7 || count.compare(count.size() - 6, 6, " bytes") != 0)
            return false;
        std::uint64_t n = 0;
        if (!number(std::string_view(count).substr(0, count.size() - 6), n) || n >= rest_.size() || rest_[n] != '\n')
            return false;
        value.assign(rest_.substr(0, n));
        rest_.remove_prefix(n + 1);
        return true;
    }

    static bool number(std::string_view digits, std::uint64_t& n)
    {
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
        return in.literal(kWithdrawn) && in.field("seq", seq) && EntryReader::number(seq, d.seq) &&
               in.field("written", d.refused) && in.literal(kEnd);
    }
    if (!in.literal(kBegin) || !in.field("seq", seq) || !EntryReader::number(seq, d.seq) ||
        !in.field("refused", d.refused) || !in.field("label", d.label) || !in.field("error", error))
        return false;
    const std::size_t space = error.find(' ');
    if (!EntryReader::number(std::string_view(error).substr(0, space), n) || n > 0x7FFFFFFF)
        return false;
    d.number = static_cast<int>(n);
    d.error = space == std::string::npos ? std::string() : error.substr(space + 1);
    if (!in.bytes("statement", d.job.statement))
        return false;
    if (in.startsWith("count: ") && (!in.bytes("count", d.job.count) || d.job.count.empty() ||
                                     !in.bytes("update", d.job.update) || !in.field("update-label", d.job.updateLabel)))
        return false;
    d.job.label = d.label;
    return in.literal(kEnd);
}

std::string hex64(std::uint64_t v)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4)
        s[static_cast<std::size_t>(i)] = kHex[v & 15];
    return s;
}

// The guard row of a replay: named after the bytes it replays.
std::string guardName(std::string_view bytes)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return "dead-letters-" + hex64(h) + "-" + std::to_string(bytes.size());
}

// One entry in the replay's transaction, as the recorder runs its job. 0 when it was
// written or refused (then still holds it with the new reason); otherwise the connection
// loss or transaction retry that broke it off.
int replayOne(RecorderLink& link, const DeadLetter& letter, std::vector<DeadLetter>& still)
{
    std::string message;
    const DbJob& job = letter.job;
    bool insert = true;
    if (job.isSummary()) {
        std::string count;
        const int r = link.run(job.count, message, &count);
        if (IsConnectionLoss(r) || IsTransactionRetry(r))
            return r;
        // A refused count reads as 0, as in the recorder.
        insert = r != 0 || ReadDecimalColumn(count) == 0;
    }
    const int r = link.run(insert ? job.statement : job.update, message);
    if (r == 0)
        return 0;
    if (IsConnectionLoss(r) || IsTransactionRetry(r))
        return r;
    DeadLetter again = letter;
    again.refused = DeadLetterTimeNow();
    again.label = insert ? job.label : job.updateLabel;
    again.number = r;
    again.error = message;
    still.push_back(std::move(again));
    return 0;
}

std::string encodeAll(const std::vector<DeadLetter>& letters)
{
    std::string out;
    for (const DeadLetter& d : letters)
        out += EncodeDeadLetter(d);
    return out;
}

}  // namespace

std::string DeadLetterPathBeside(const std::string& spoolPath)
{
    const std::size_t slash = spoolPath.rfind('/');
    return (slash == std::string::npos ? std::string() : spoolPath.substr(0, slash + 1)) + kDeadLetterFileName;
}

std::string DeadLetterTimeNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    gmtime_r(&now, &t);
    char text[32];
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
    out.reserve(200 + d.job.statement.size() + d.job.count.size() + d.job.update.size());
    out += kBegin;
    line(out, "seq", std::to_string(d.seq));
    line(out, "refused", d.refused);
    line(out, "label", d.label);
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
    for (std::size_t i = 0; i < letters.size(); ++i)
        if (letters[i].withdrawn)
            withdrawnUpTo[letters[i].seq] = i;
    std::set<std::tuple<std::uint64_t, std::string, std::string, std::string>> seen;
    std::vector<DeadLetter> out;
    for (std::size_t i = 0; i < letters.size(); ++i) {
        DeadLetter& d = letters[i];
        const auto w = withdrawnUpTo.find(d.seq);
        if (d.withdrawn || (w != withdrawnUpTo.end() && i < w->second))
            continue;
        if (seen.emplace(d.seq, d.job.statement, d.job.count, d.job.update).second)
            out.push_back(std::move(d));
    }
    return out;
}

DeadLetterReplay ReplayDeadLetters(RecorderLink& link, const DbTarget& target, const std::string& path)
{
    DeadLetterReplay out;
    const std::string aside = path + ".replaying", remaining = path + ".remaining";
    std::string bytes, why;
    const bool resumed = ReadWholeFile(aside, bytes, why);
    if (!resumed) {
        if (!why.empty()) {
            out.message = aside + ": " + why;
            return out;
        }
        // Moved aside whole, so that what the server refuses meanwhile goes to a new file.
        if (!ReadWholeFile(path, bytes, why) || bytes.empty()) {
            out.ok = why.empty();
            out.message = why.empty() ? path + ": nothing to replay" : path + ": " + why;
            return out;
        }
        if (!MoveFileDurably(path, aside, why)) {
            out.message = path + " cannot be moved aside: " + why;
            return out;
        }
        if (!ReadWholeFile(aside, bytes, why)) {
            out.message = aside + ": " + (why.empty() ? std::string("gone") : why);
            return out;
        }
    }
    const DeadLetterScan scan = ParseDeadLetters(bytes);
    const std::vector<DeadLetter> letters = DistinctDeadLetters(scan.letters);
    out.entries = letters.size();
    out.skippedBytes = scan.skippedBytes;

    std::string message;
    if (const int r = link.connect(target, message); r != 0) {
        out.message = "no connection (" + std::to_string(r) + " " + message + "); the entries wait in " + aside;
        return out;
    }
    const std::string guard = guardName(bytes);
    std::string seen;
    int r = link.run("SELECT COUNT(*) FROM recorder_seq WHERE server='" + guard + "'", message, &seen);
    if (IsConnectionLoss(r)) {
        out.message = "connection lost (" + message + "); the entries wait in " + aside;
        return out;
    }
    bool guarded = r == 0;
    link.run("ROLLBACK", message);
    if (guarded && ReadDecimalColumn(seen) > 0) {
        out.finishedEarlier = true;
    } else {
        int failure = 0;
        for (int attempt = 0; attempt < kReplayAttempts; ++attempt) {
            std::vector<DeadLetter> still;
            failure = 0;
            for (const DeadLetter& d : letters)
                if ((failure = replayOne(link, d, still)) != 0)
                    break;
            if (failure == 0 && !ReplaceFileWhole(remaining, encodeAll(still), why)) {
                link.run("ROLLBACK", message);
                out.message = remaining + ": " + why + "; nothing was written";
                return out;
            }
            if (failure == 0 && guarded) {
                const int g = link.run("INSERT INTO recorder_seq (server, seq) VALUES ('" + guard + "', " +
                                           std::to_string(letters.size()) + ")",
                                       message);
                if (IsConnectionLoss(g) || IsTransactionRetry(g))
                    failure = g;
                else
                    guarded = g == 0;
            }
            if (failure == 0)
                failure = link.run("COMMIT", message);
            if (failure == 0)
                break;
            if (IsConnectionLoss(failure))
                break;
            link.run("ROLLBACK", message);
        }
        if (failure != 0) {
            out.message = "the replay was broken off (" + std::to_string(failure) + " " + message +
                          "); the entries wait in " + aside + ", run it again" +
                          (guarded ? std::string()
                                   : std::string(" (no recorder_seq table: after a lost answer to "
                                                 "the commit, check the rows first)"));
            return out;
        }
        if (!guarded)
            out.message = "no recorder_seq table to guard the replay with";
    }

    // Settled: what is still refused goes back to the file, the file moved aside goes.
    std::string left;
    if (!ReadWholeFile(remaining, left, why) && !why.empty()) {
        out.message = remaining + ": " + why;
        return out;
    }
    const DeadLetterScan back = ParseDeadLetters(left);
    out.stillRefused = back.letters.size();
    out.written = out.entries >= out.stillRefused ? out.entries - out.stillRefused : 0;
    if (!left.empty() && !AppendDurably(path, left, why)) {
        out.message = path + ": " + why + "; what is still refused waits in " + remaining;
        return out;
    }
    // Bytes that were no entry stay for a person to look at.
    const bool moved =
        scan.skippedBytes > 0 ? MoveFileDurably(aside, path + ".unread-" + guard, why) : RemoveFileDurably(aside, why);
    if (!moved) {
        out.message = aside + ": " + why;
        return out;
    }
    RemoveFileDurably(remaining, why);
    if (guarded) {
        link.run("DELETE FROM recorder_seq WHERE server='" + guard + "'", message);
        link.run("COMMIT", message);
    }
    out.ok = true;
    if (!resumed)
        return out;
    // A file left aside by a replay that was broken off is done; now the file itself.
    const DeadLetterReplay next = ReplayDeadLetters(link, target, path);
    out.ok = next.ok;
    out.entries += next.entries;
    out.written += next.written;
    out.stillRefused += next.stillRefused;
    out.skippedBytes += next.skippedBytes;
    if (next.entries > 0 || !next.ok)
        out.message += (out.message.empty() ? "" : "; ") + next.message;
    return out;
}

}  // namespace qel
