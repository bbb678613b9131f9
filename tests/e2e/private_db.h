#pragma once
// A private MariaDB of one test's own (scripts/dev-db in a folder of the test), for the
// tests that stop, kill or freeze the database under a running server; the statements a
// test runs on it; and the ddport.sbp that points a server at it.
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/event_log.h"
#include "common/clock.h"

namespace qel::test {

class PrivateDb {
public:
    // The logins scripts/dev-db makes: the test user (all rights on qelbase), and root.
    static constexpr const char* kUser = "qel";
    static constexpr const char* kPassword = "qeltest";
    static constexpr const char* kRootPassword = "m618";
    enum class Login { user, root };

    using Rows = std::vector<std::vector<std::string>>;
    // What one statement gave: its rows (NULL reads as "NULL"), or the client's message.
    // EXPECT_TRUE / ASSERT_TRUE on it pass when the statement ran, and say the message
    // when it did not.
    struct Answer {
        bool ok = false;
        std::string error;
        Rows rows;
        explicit operator bool() const { return ok; }
        operator ::testing::AssertionResult() const
        {
            return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << error;
        }
    };

    // dir: the database's own folder; out: where dev-db's output is appended.
    PrivateDb(std::string dir, std::string out) : dir_(std::move(dir)), out_(std::move(out)) {}

    // "up", "down", "stop" or "start": dev-db's exit code.
    int run(const std::string& command) const
    {
        const std::string cmd = "QEL_DEVDB_DIR='" + dir_ + "' bash '" QEL_SOURCE_DIR "/scripts/dev-db' " + command +
                                " >>'" + out_ + "' 2>&1";
        return std::system(cmd.c_str());
    }

    // Where it listens (after "up"); 0 when it is not known.
    int port() const
    {
        std::ifstream env(dir_ + "/env");
        for (std::string line; std::getline(env, line);)
            if (line.rfind("QEL_DB_PORT=", 0) == 0)
                return std::atoi(line.c_str() + 12);
        return 0;
    }

    int pid() const
    {
        std::ifstream in(dir_ + "/mariadbd.pid");
        int pid = 0;
        in >> pid;
        return pid;
    }

    // Runs one statement on a connection of its own (given 10 s to connect: a frozen
    // database holds nobody for good). Nothing fails the test by itself: the caller
    // decides, so that a test may ask while the database is away.
    Answer query(const std::string& sql, Login login = Login::user) const
    {
        Answer answer;
        MYSQL* m = mysql_init(nullptr);
        const unsigned timeout = 10;
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        const bool root = login == Login::root;
        answer.ok = mysql_real_connect(m, "127.0.0.1", root ? "root" : kUser, root ? kRootPassword : kPassword,
                                       "qelbase", static_cast<unsigned>(port()), nullptr, 0) &&
                    mysql_real_query(m, sql.data(), static_cast<unsigned long>(sql.size())) == 0;
        if (answer.ok) {
            if (MYSQL_RES* res = mysql_use_result(m)) {
                const unsigned n = mysql_num_fields(res);
                while (MYSQL_ROW row = mysql_fetch_row(res)) {
                    const unsigned long* len = mysql_fetch_lengths(res);
                    auto& out = answer.rows.emplace_back();
                    for (unsigned c = 0; c < n; ++c)
                        out.push_back(row[c] ? std::string(row[c], len[c]) : std::string("NULL"));
                }
                answer.ok = mysql_errno(m) == 0;
                mysql_free_result(res);
            }
        }
        if (!answer.ok)
            answer.error = mysql_error(m);
        mysql_close(m);
        return answer;
    }

    // The first column of every row; when the statement failed, "error: " and the
    // client's message, so that a comparison shows it.
    std::vector<std::string> column(const std::string& sql) const
    {
        const Answer answer = query(sql);
        if (!answer)
            return {"error: " + answer.error};
        std::vector<std::string> out;
        for (const auto& row : answer.rows)
            out.push_back(row.empty() ? std::string() : row[0]);
        return out;
    }

    // The first value of the answer as a number; -1 when there is none (or the
    // statement failed).
    long long number(const std::string& sql, Login login = Login::user) const
    {
        const Answer answer = query(sql, login);
        return answer.rows.empty() || answer.rows[0].empty() ? -1 : std::atoll(answer.rows[0][0].c_str());
    }

private:
    std::string dir_, out_;
};

// ddport.sbp in dir as the configuration dialog saves it: the server connects to
// 127.0.0.1 as qel / qeltest (the private database's user) and writes its log; edit
// sets the rest.
inline bool writeServerConfig(const std::string& dir, const std::function<void(LiveSettings&)>& edit = {})
{
    SystemClock clock;
    FileEventLog log(clock, dir + "/unused.txt");
    LiveSettings s;
    s.dbHost = "127.0.0.1";
    s.dbUser = PrivateDb::kUser;
    s.dbPassword = PrivateDb::kPassword;
    s.logOn = true;
    if (edit)
        edit(s);
    ConfigStore store(dir, s, log);
    return store.SaveConfig();
}

}  // namespace qel::test
