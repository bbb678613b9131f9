#pragma once
// The private cluster of scripts/dev-cluster as the cluster tests see it (started for them
// by tests/cluster/run_with_cluster.sh): its env file, its commands, a plain client on a node.
#include <gtest/gtest.h>
#include <mysql.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

struct ClusterEnv {
    std::map<std::string, std::string> values;
    unsigned port(int node) const { return static_cast<unsigned>(std::stoul(values.at(nodeKey(node)))); }
    static std::string nodeKey(int node) { return "QEL_CLUSTER_NODE" + std::to_string(node) + "_PORT"; }
};

inline const ClusterEnv& clusterEnv()
{
    static const ClusterEnv env = [] {
        ClusterEnv e;
        const char* dir = std::getenv("QEL_DEVCLUSTER_DIR");
        std::ifstream in(std::string(dir ? dir : "") + "/env");
        for (std::string line; std::getline(in, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                e.values[line.substr(0, eq)] = line.substr(eq + 1);
        return e;
    }();
    return env;
}

// The scripts/dev-cluster command with args; its exit code.
inline int devCluster(const std::string& args)
{
    return std::system((std::string(QEL_SOURCE_DIR) + "/scripts/dev-cluster " + args + " >/dev/null").c_str());
}

// A plain client on one node, every read waiting for the cluster's last commit.
class Node {
public:
    // quiet: a node that cannot be reached (yet) is no failure; ok() says it.
    explicit Node(int node, bool quiet = false)
    {
        const ClusterEnv& env = clusterEnv();
        mysql_ = mysql_init(nullptr);
        const unsigned timeout = 10;
        mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(mysql_, MYSQL_OPT_READ_TIMEOUT, &timeout);
        if (!mysql_real_connect(mysql_, "127.0.0.1", env.values.at("QEL_DB_USER").c_str(),
                                env.values.at("QEL_DB_PASSWORD").c_str(), "qelbase", env.port(node), nullptr, 0)) {
            if (!quiet)
                ADD_FAILURE() << "node " << node << ": " << mysql_error(mysql_);
            mysql_close(mysql_);
            mysql_ = nullptr;
            return;
        }
        if (!quiet)
            exec("SET SESSION wsrep_sync_wait=1");
    }
    ~Node()
    {
        if (mysql_)
            mysql_close(mysql_);
    }
    bool ok() const { return mysql_ != nullptr; }
    void exec(const std::string& sql)
    {
        ASSERT_TRUE(mysql_);
        ASSERT_EQ(mysql_query(mysql_, sql.c_str()), 0) << sql << ": " << mysql_error(mysql_);
        if (MYSQL_RES* r = mysql_store_result(mysql_))
            mysql_free_result(r);
    }
    std::vector<std::vector<std::string>> query(const std::string& sql)
    {
        std::vector<std::vector<std::string>> rows;
        if (!mysql_ || mysql_query(mysql_, sql.c_str()) != 0) {
            ADD_FAILURE() << sql << ": " << (mysql_ ? mysql_error(mysql_) : "no connection");
            return rows;
        }
        MYSQL_RES* r = mysql_store_result(mysql_);
        if (!r)
            return rows;
        const unsigned n = mysql_num_fields(r);
        while (MYSQL_ROW row = mysql_fetch_row(r)) {
            rows.emplace_back();
            for (unsigned i = 0; i < n; ++i)
                rows.back().push_back(row[i] ? row[i] : "NULL");
        }
        mysql_free_result(r);
        return rows;
    }
    // A read that may fail (a node still joining): empty then.
    std::string tryScalar(const std::string& sql)
    {
        if (!mysql_ || mysql_query(mysql_, sql.c_str()) != 0)
            return std::string();
        MYSQL_RES* r = mysql_store_result(mysql_);
        if (!r)
            return std::string();
        MYSQL_ROW row = mysql_fetch_row(r);
        std::string value = row && row[0] ? row[0] : "";
        mysql_free_result(r);
        return value;
    }
    std::string scalar(const std::string& sql)
    {
        const auto rows = query(sql);
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }

private:
    MYSQL* mysql_ = nullptr;
};

// Waits (bounded) until every node is in a primary cluster of three.
inline bool allThreeSynced()
{
    for (int i = 0; i < 600; ++i) {  // 60 s at most, asked every 100 ms
        int synced = 0;
        for (int n = 1; n <= 3; ++n) {
            Node node(n, true);
            if (node.tryScalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                               "VARIABLE_NAME='WSREP_CLUSTER_SIZE'") == "3" &&
                node.tryScalar("SELECT VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS WHERE "
                               "VARIABLE_NAME='WSREP_LOCAL_STATE_COMMENT'") == "Synced")
                ++synced;
        }
        if (synced == 3)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace qel::test
