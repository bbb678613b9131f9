// The replay of the dead-letter file: its entries written again in one transaction, what is
// still refused put back (see dead_letters.h).
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "db/dead_letters.h"
#include "db/durable_file.h"
#include "db/recorder_link.h"
#include "db/sql_text.h"

namespace qel {

namespace {

// A replay that is broken off by a lost connection or a refused commit tries again this
// often (a deadlock or a lock wait undoes the whole transaction).
constexpr int kReplayAttempts = 5;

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

    // The hosts in their order, each until one answers (a cluster's node that is down or
    // outside the majority is passed over); with one host, that one alone.
    std::string message;
    const std::string guard = guardName(bytes);
    std::string seen;
    int r = 0;
    const std::vector<DbHost> hosts = HostsOf(target);
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        const bool last = i + 1 == hosts.size();
        const std::string at = hosts.size() > 1 ? " at " + DbHostText(hosts[i]) : std::string();
        if (const int c = link.connect(AtHost(target, hosts[i]), message); c != 0) {
            if (!last)
                continue;
            out.message =
                "no connection (" + std::to_string(c) + " " + message + at + "); the entries wait in " + aside;
            return out;
        }
        r = link.run("SELECT COUNT(*) FROM recorder_seq WHERE server='" + guard + "'", message, &seen);
        if (!IsConnectionLoss(r))
            break;
        if (last) {
            out.message = "connection lost (" + message + at + "); the entries wait in " + aside;
            return out;
        }
        link.close();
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
