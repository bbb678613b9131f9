/*
 * Implements the operating-system helpers declared in the header, with one branch per platform
 * chosen at compile time. On Windows, wide API results go through utf8 to become UTF-8 and error
 * codes go through systemMessage to become text. Elsewhere, readLink reads /proc links into a
 * growing buffer. The autostart entry is a registry string value on Windows and a desktop-entry
 * file elsewhere; on the file side, execValue builds the Exec text and read recovers the path with
 * parseExec. Instance counting compares executable paths byte for byte, startDetached launches a
 * command without waiting for it, and PreciseTimers holds a 1 ms Windows timer resolution for its
 * lifetime.
 */
#include "app/platform.h"

#include "common/posix_io.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
// need windows.h first
#include <mmsystem.h>
#include <tlhelp32.h>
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

#ifdef _WIN32
using os::wide;

// Converts length UTF-16 units in two passes: the first call, given no buffer, returns the byte
// count, and the second fills a string of exactly that size. A failed size query (n of 0 or less)
// yields an empty string instead of a negative size.
std::string utf8(const wchar_t* text, std::size_t length)
{
    // Empty input returns before either API call.
    if (length == 0)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    return out;
}

std::string utf8(const std::wstring& text)
{
    return utf8(text.data(), text.size());
}

// The system's message for an error code, without its line end.
std::string systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // through the pointer-to-pointer cast, so the buffer must be released with LocalFree, which
    // happens below whether or not a message was found.
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    // When n is 0 no text was found and the bare code is used, e.g. code 5 gives "error 5".
    std::string message = n ? utf8(text, n) : "error " + std::to_string(error);
    if (text)
        LocalFree(text);
    // Trailing CR, LF and blanks are stripped so the message can follow a colon in lastError on
    // one line.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

// A Run key named with its root: "HKEY_LOCAL_MACHINE\\..." or "HKEY_CURRENT_USER\\...".
bool splitKey(const std::string& name, HKEY& root, std::wstring& subKey)
{
    // Each supported root is tried as a prefix, so "HKEY_CURRENT_USER\Software\X" gives root
    // HKEY_CURRENT_USER and subKey "Software\X" in UTF-16. Any other name, including a bare root
    // without its trailing backslash, returns false and leaves root and subKey untouched.
    for (const auto& [prefix, key] :
         {std::pair{"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE}, std::pair{"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER}}) {
        const std::string p = prefix;
        if (name.compare(0, p.size(), p) == 0) {
            root = key;
            subKey = wide(name.substr(p.size()));
            return true;
        }
    }
    return false;
}
#else
// The target of a /proc link, "" when it cannot be read.
std::string readLink(const std::string& link)
{
    // readlink neither null-terminates nor reports truncation, so a result that fills the whole
    // buffer may be cut. The buffer doubles (256, 512, 1024, ...) until the returned length is
    // strictly below its size.
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        // Any error returns empty, e.g. a process that has exited or one whose link we may not
        // read.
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
    // Wide and converted to UTF-8, whatever the code page; long paths too.
    std::wstring buf(MAX_PATH + 1, L'\0');
    for (;;) {
        // GetModuleFileNameW returns the full buffer size when it truncated, so only n below the
        // size proves the whole path was read. Otherwise the buffer doubles from 261 to 522 and so
        // on.
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        if (n < buf.size())
            return utf8(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
#else
    // Empty when the link cannot be read, e.g. without a mounted /proc.
    return readLink("/proc/self/exe");
#endif
}

std::string executableDir()
{
    const std::string exe = executablePath();
    // Both separators are searched, so paths of either style work.
    const auto cut = exe.find_last_of("/\\");
    // An empty path, or a bare name with no separator, gives the working directory ".".
    if (exe.empty() || cut == std::string::npos)
        return ".";
    // A separator at position 0, as in "/qel", gives "/" rather than an empty string;
    // "/opt/qel/bin/qel" gives "/opt/qel/bin".
    return cut == 0 ? std::string("/") : exe.substr(0, cut);
}

std::string executableBeside(const std::string& program)
{
#ifdef _WIN32
    // When executableDir falls back to ".", the result is relative, e.g. ".\qel-serverd.exe".
    return executableDir() + "\\" + program + ".exe";
#else
    return executableDir() + "/" + program;
#endif
}

std::string defaultAutostartDir()
{
#ifdef _WIN32
    // On Windows the autostart "directory" is a registry key name whose root prefix splitKey later
    // recognises.
    return "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
#else
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute XDG_CONFIG_HOME is used; an empty or relative value falls through to HOME.
    if (xdg && xdg[0] == '/')
        return std::string(xdg) + "/autostart";
    const char* home = std::getenv("HOME");
    // Without HOME, or with HOME empty, the result is relative to the working directory:
    // "./.config/autostart".
    return std::string(home && *home ? home : ".") + "/.config/autostart";
#endif
}

// ---- autostart entry ------------------------------------------------------------

Autostart::Autostart(std::string directory) : directory_(std::move(directory)) {}

std::string Autostart::filePath() const
{
#ifdef _WIN32
    return directory_ + "\\" + kFileName;
#else
    return directory_ + "/" + kFileName;
#endif
}

std::string Autostart::execValue(const std::string& exePath)
{
    // Quote the path as one argument (escaping " ` $ \ inside the quotes), double
    // every % (field codes), then apply the escapes of any desktop-entry string value.
    std::string quoted = "\"";
    // First layer, shell-style quoting. For /opt/a$b%c it produces "/opt/a\$b%%c" including the
    // quotes.
    for (const char ch : exePath) {
        if (ch == '"' || ch == '`' || ch == '$' || ch == '\\')
            quoted.push_back('\\');
        quoted.push_back(ch);
        // The % is doubled after it is copied, so each % becomes %%.
        if (ch == '%')
            quoted.push_back('%');
    }
    quoted.push_back('"');
    std::string value;
    // Second layer: every backslash is doubled, including those added above, so the example's \$
    // becomes \\$ in the file. parseExec undoes the two layers in the reverse order.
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
        // The pre-increment consumes the escaped character, so the loop's ++i moves past it.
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
        // Only spaces separate arguments here; tabs are part of an argument.
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i == line.size())
            break;
        std::string arg;
        // Inside quotes a backslash takes the next character literally, so \" stays in the
        // argument. An unclosed quote returns false, leaving in args the arguments already parsed.
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char ch = line[i++];
                if (ch == '"') {
                    closed = true;
                    break;
                }
                // A backslash that is the last character of the line is kept as itself.
                if (ch == '\\' && i < line.size())
                    arg.push_back(line[i++]);
                else
                    arg.push_back(ch);
            }
            if (!closed)
                return false;
        } else {
            // Unquoted arguments take backslashes and quotes literally up to the next space.
            while (i < line.size() && line[i] != ' ')
                arg.push_back(line[i++]);
        }
        std::string plain;  // %% is a literal %
        // Each %% collapses to one % and a single % stays, e.g. 50%%x% gives 50%x%.
        for (std::size_t k = 0; k < arg.size(); ++k) {
            plain.push_back(arg[k]);
            if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%')
                ++k;
        }
        args.push_back(std::move(plain));
    }
    return true;
}

#ifdef _WIN32
std::string Autostart::read() const
{
    HKEY root;
    std::wstring subKey;
    if (!splitKey(directory_, root, subKey))
        return {};
    // A missing key or value, or one that is no string, reads as empty text.
    DWORD bytes = 0;
    const std::wstring name = wide(kFileName);
    // The first call passes no buffer and only asks for the size in bytes. RRF_RT_REG_SZ makes
    // values of any other type fail, so they read as empty.
    if (RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    // One wchar_t of spare room is added; bytes is then reset to the buffer's real size. If the
    // value grew between the two calls, the second call fails and the entry reads as empty.
    std::wstring value(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (RegGetValueW(root, subKey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
        return {};
    // Cuts at the first null so the stored terminator is not part of the result.
    value.resize(wcsnlen(value.c_str(), value.size()));
    return utf8(value);
}

bool Autostart::write(const std::string& exePath)
{
    lastError.clear();
    HKEY root;
    std::wstring subKey;
    if (!splitKey(directory_, root, subKey)) {
        lastError = directory_ + ": not a key under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER";
        return false;
    }
    HKEY key;
    // Creates the key when it is missing, asking only for the right to set values.
    LONG rc = RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        lastError = directory_ + ": " + systemMessage(static_cast<DWORD>(rc));
        return false;
    }
    // One call writes the whole value or nothing: a failure leaves the entry as it was.
    const std::wstring data = wide(exePath);
    // The byte count includes the terminating null: (size + 1) * sizeof(wchar_t).
    rc = RegSetValueExW(key, wide(kFileName).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                        static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    // The key is closed before rc is checked, so no path returns with the handle open.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        lastError = filePath() + ": " + systemMessage(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}

bool Autostart::remove()
{
    lastError.clear();
    HKEY root;
    std::wstring subKey;
    if (!splitKey(directory_, root, subKey))
        return true;  // no such key: no entry either
    HKEY key;
    LONG rc = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE, &key);
    // A missing key means there is no value, which is already the wanted end state.
    if (rc == ERROR_FILE_NOT_FOUND)
        return true;
    if (rc != ERROR_SUCCESS) {
        lastError = directory_ + ": " + systemMessage(static_cast<DWORD>(rc));
        return false;
    }
    rc = RegDeleteValueW(key, wide(kFileName).c_str());
    RegCloseKey(key);
    // A value that is already absent also counts as removed, so repeated calls return true.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        lastError = filePath() + ": " + systemMessage(static_cast<DWORD>(rc));
        return false;
    }
    return true;
}
#else
std::string Autostart::read() const
{
    std::ifstream in(filePath(), std::ios::binary);
    if (!in)
        return {};
    std::string line, exec;
    bool inMainGroup = false, hidden = false, haveExec = false;
    // Only lines inside [Desktop Entry] count; any other group header switches matching off until
    // that group reappears. When several Exec lines appear, the last one wins.
    while (std::getline(in, line)) {
        // Strips the CR of CRLF line ends.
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
    // Exec="/opt/qel" parses to the single argument /opt/qel, which is returned; a malformed
    // value, or one with more arguments, falls through to the raw text.
    if (parseExec(exec, args) && args.size() == 1)
        return args[0];
    return exec;
}

bool Autostart::write(const std::string& exePath)
{
    lastError.clear();
    std::error_code ec;
    // No error when the directory already exists.
    fs::create_directories(directory_, ec);
    if (ec) {
        lastError = directory_ + ": " + ec.message();
        return false;
    }
    std::ostringstream text;
    // Exec receives execValue's quoted, escaped path, so parseExec in read recovers it exactly.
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
        lastError = tmp + ": " + os::errorText(errno);
        return false;
    }
    const bool written = std::fwrite(body.data(), 1, body.size(), f) == body.size();
    // errno is saved right after fwrite because fclose may change it. The saved value is reported
    // when the write failed, and fclose's errno otherwise.
    const int savedErrno = errno;
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
        lastError = tmp + ": " + os::errorText(written ? errno : savedErrno);
        // The temporary file is deleted on any failure; this removal's own error is ignored.
        fs::remove(tmp, ec);
        return false;
    }
    // rename replaces an existing entry in one step, so readers see either the old file or the new
    // one.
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
    // With an error_code, removing a file that does not exist is not an error, so a missing entry
    // counts as removed.
    fs::remove(filePath(), ec);
    if (ec) {
        lastError = filePath() + ": " + ec.message();
        return false;
    }
    return true;
}
#endif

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
        // Only entries with a numeric name are processes; self, sys and the like are skipped.
        if (*name < '0' || *name > '9')
            continue;
        // Same file path, byte for byte; processes we may not look at are skipped.
        if (readLink(std::string("/proc/") + name + "/exe") == exePath)
            ++count;
    }
    ::closedir(proc);
#else
    // Every module of every process whose full path is the executable's, byte for byte
    // (as UTF-8); processes whose modules cannot be listed are skipped.
    const HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (processes == INVALID_HANDLE_VALUE)
        return 0;
    PROCESSENTRY32W process{};
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(processes, &process); more; more = Process32NextW(processes, &process)) {
        const HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process.th32ProcessID);
        if (modules == INVALID_HANDLE_VALUE)
            continue;
        MODULEENTRY32W module{};
        module.dwSize = sizeof module;
        for (BOOL next = Module32FirstW(modules, &module); next; next = Module32NextW(modules, &module)) {
            // Each matching module is counted. szExePath is a fixed MAX_PATH array, so its length
            // is bounded with wcsnlen.
            if (utf8(module.szExePath, wcsnlen(module.szExePath, MAX_PATH)) == exePath)
                ++count;
        }
        CloseHandle(modules);
    }
    CloseHandle(processes);
#endif
    return count;
}

bool anotherInstanceRunning(const std::string& exePath)
{
    // The calling process counts itself, so a second copy of the same file makes the count 2.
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
    // -s shuts the computer down and -t 6 waits six seconds first.
    return "shutdown -s  -t 6";
#else
    return "sleep 6; shutdown -h now";  // like the six-second countdown of the Windows command
#endif
}

bool startDetached(const std::string& commandLine)
{
#ifdef _WIN32
    // Hidden, in no console, and nobody waits for it.
    std::wstring line = wide(commandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION started{};
    // CreateProcessW may modify the command-line buffer, so a writable wide copy is passed rather
    // than a literal.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW | DETACHED_PROCESS, nullptr,
                        nullptr, &startup, &started))
        return false;
    // Both handles are closed at once; the started process keeps running unobserved.
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return true;
#else
    // Fork twice so that the command is nobody's zombie and we never wait for it.
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    // The child starts a new session, forks the grandchild that runs the command, then exits at
    // once. The orphaned grandchild is reaped by the system, never by us.
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            // Standard input, output and error go to /dev/null so the command cannot use our
            // terminal or pipes.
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
    // waitpid is restarted when a signal interrupts it, so the intermediate child is always
    // reaped.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // True when the intermediate child exited with 0, i.e. its fork of the grandchild succeeded.
    // Whether the command itself then ran is not observed: a failed exec exits 127 unseen.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

// ---- timers ---------------------------------------------------------------------

PreciseTimers::PreciseTimers()
{
#ifdef _WIN32
    // raised_ records success, so the destructor calls timeEndPeriod only to match a
    // timeBeginPeriod that took effect.
    raised_ = timeBeginPeriod(1) == TIMERR_NOERROR;
#endif
}

PreciseTimers::~PreciseTimers()
{
#ifdef _WIN32
    if (raised_)
        timeEndPeriod(1);
#endif
}

}  // namespace qel
