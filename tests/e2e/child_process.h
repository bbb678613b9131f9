#pragma once
// A program the end-to-end tests start and stop: its output goes to a file the test
// reads while it runs; it is killed when the test ends, whatever happens. And the
// little the tests need around such programs: free ports, waiting for a condition.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill(SIGKILL); }

    // Starts program with arguments in workDir; stdout and stderr go to outFile. env:
    // "NAME=VALUE" entries added to (or replacing in) the program's environment.
    // stderrFd: where standard error goes instead of outFile, when not -1.
    bool start(const std::vector<std::string>& argv, const std::string& workDir, const std::string& outFile,
               const std::vector<std::string>& env = {}, int stderrFd = -1)
    {
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        exited_ = false;  // the object may start a program again
        code_ = -1;
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(stderrFd >= 0 ? stderrFd : fd, 2);
            }
            if (::chdir(workDir.c_str()) != 0)
                ::_exit(126);
            for (const auto& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        return pid_ > 0;
    }

    void kill(int sig)
    {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, sig);
            if (sig == SIGKILL)
                wait(std::chrono::seconds(5));
        }
    }

    // Waits for the end; true when it ended in time. exitCode() is then valid.
    bool wait(std::chrono::milliseconds limit)
    {
        if (pid_ <= 0)
            return false;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!exited_) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    pid_t pid() const { return pid_; }
    bool running()
    {
        wait(std::chrono::milliseconds(0));
        return pid_ > 0 && !exited_;
    }
    int exitCode() const { return code_; }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int code_ = -1;
};

// A UDP port nobody uses on this address now.
inline int freeUdpPort(const char* address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// A TCP port nobody listens on now on 127.0.0.1.
inline int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

}  // namespace qel::test
