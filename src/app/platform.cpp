#include "app/platform.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qel {

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// The target of a /proc link, "" when it cannot be read.
std::string readLink(const std::string& link)
{
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0)
            return {};
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}
#endif

}  // namespace

std::string executablePath()
{
#ifdef _WIN32
    char buf[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
    return std::string(buf, n);
#else
    return readLink("/proc/self/exe");
#endif
}

std::string executableDir()
{
    const std::string exe = executablePath();
    const auto cut = exe.find_last_of("/\\");
    if (exe.empty() || cut == std::string::npos)
        return ".";
    return cut == 0 ? std::string("/") : exe.substr(0, cut);
}

std::string defaultAutostartDir()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/autostart";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/autostart";
}

// ---- autostart entry ------------------------------------------------------------

Autostart::Autostart(std::string directory) : directory_(std::move(directory)) {}

std::string Autostart::filePath() const
{
    return directory_ + "/" + kFileName;
}

std::string Autostart::execValue(const std::string& exePath)
{
    // Quote the path as one argument (escaping " ` $ \ inside the quotes), double
    // every % (field codes), then apply the escapes of any desktop-entry string value.
    std::string quoted = "\"";
    for (const char ch : exePath) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\')
            quoted.push_back('\\');
        quoted.push_back(ch);
        if (ch == '%')
            quoted.push_back('%');
    }
    quoted.push_back('"');
    std::string value;
    for (const char ch : quoted) {
        switch (ch) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value.push_back(ch);
            break;
        }
    }
    return value;
}

bool Autostart::parseExec(const std::string& value, std::vector<std::string>& args)
{
    args.clear();
    // String-value escapes first.
    std::string line;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            line.push_back(value[i]);
            continue;
        }
        switch (value[++i]) {
        case 's':
            line.push_back(' ');
            break;
        case 'n':
            line.push_back('\n');
            break;
        case 't':
            line.push_back('\t');
            break;
        case 'r':
            line.push_back('\r');
            break;
        case '\\':
            line.push_back('\\');
            break;
        default:
            line.push_back('\\');
            line.push_back(value[i]);
            break;
        }
    }
    // Then the command line: blanks separate arguments, double quotes group them.
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i == line.size())
            break;
        std::string arg;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char ch = line[i++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                if (ch == '\\' && i < line.size())
                    arg.push_back(line[i++]);
                else
                    arg.push_back(ch);
            }
            if (!closed)
                return false;
        } else {
            while (i < line.size() && line[i] != ' ')
                arg.push_back(line[i++]);
        }
        std::string plain;  // %% is a literal %
        for (std::size_t k = 0; k < arg.size(); ++k) {
            plain.push_back(arg[k]);
            if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%')
                ++k;
        }
        args.push_back(std::move(plain));
    }
    return true;
}

std::string Autostart::read() const
{
    std::ifstream in(filePath(), std::ios::binary);
    if (!in)
        return {};
    std::string line, exec;
    bool inMainGroup = false, hidden = false, haveExec = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup)
            continue;
        if (line.rfind("Exec=", 0) == 0) {
            exec = line.substr(5);
            haveExec = true;
        } else if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") {
            hidden = true;  // a disabled entry starts nothing
        }
    }
    if (!haveExec || hidden)
        return {};
    std::vector<std::string> args;
    if (parseExec(exec, args) && args.size() == 1)
        return args[0];
    return exec;
}

bool Autostart::write(const std::string& exePath)
{
    lastError.clear();
    std::error_code ec;
    fs::create_directories(directory_, ec);
    if (ec) {
        lastError = directory_ + ": " + ec.message();
        return false;
    }
    std::ostringstream text;
    text << "[Desktop Entry]\n"
         << "Type=Application\n"
         << "Name=QEL Server\n"
         << "Comment=Polling and recording server of the charging stations\n"
         << "Exec=" << execValue(exePath) << "\n"
         << "Terminal=false\n"
         << "X-GNOME-Autostart-enabled=true\n";
    const std::string body = text.str();

    // Written beside the entry and renamed over it, so that a failed write leaves
    // the entry as it was.
    const std::string tmp = filePath() + ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        lastError = tmp + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        lastError = tmp + ": " + std::strerror(written ? errno : savedErrno);
        fs::remove(tmp, ec);
        return false;
    }
    fs::rename(tmp, filePath(), ec);
    if (ec) {
        lastError = filePath() + ": " + ec.message();
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

bool Autostart::remove()
{
    lastError.clear();
    std::error_code ec;
    fs::remove(filePath(), ec);
    if (ec) {
        lastError = filePath() + ": " + ec.message();
        return false;
    }
    return true;
}

// ---- single instance ------------------------------------------------------------

int countInstances(const std::string& exePath)
{
    if (exePath.empty())
        return 0;
    int count = 0;
#ifndef _WIN32
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return 0;
    while (const dirent* e = ::readdir(proc)) {
        const char* name = e->d_name;
        if (*name < '0' || *name > '9')
            continue;
        // Same file path, byte for byte; processes we may not look at are skipped.
        if (readLink(std::string("/proc/") + name + "/exe") == exePath)
            ++count;
    }
    ::closedir(proc);
#endif
    return count;
}

bool anotherInstanceRunning(const std::string& exePath)
{
    return countInstances(exePath) > 1;
}

// ---- threads --------------------------------------------------------------------

void LowerThisThreadsPriority()
{
#ifdef _WIN32
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
    // A thread of its own is a task of its own: its nice value is its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
#endif
}

// ---- shutdown -------------------------------------------------------------------

std::string defaultShutdownCommand()
{
#ifdef _WIN32
    return "shutdown -s  -t 6";
#else
    return "sleep 6; shutdown -h now";  // like the six-second countdown of the Windows command
#endif
}

bool startDetached(const std::string& commandLine)
{
#ifdef _WIN32
    (void)commandLine;
    return false;
#else
    // Fork twice so that the command is nobody's zombie and we never wait for it.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            const int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            ::execl("/bin/sh", "sh", "-c", commandLine.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

}  // namespace qel
