#pragma once
// The few operating-system facilities the shell needs: where the executable lives,
// whether it already runs, the autostart entry, the shutdown command, and the timer
// resolution. On Linux: /proc/self/exe, a scan of /proc, an XDG autostart file and a
// configurable command; on Windows: the module file name, a process and module snapshot,
// the Run key value "TarNEX", "shutdown -s  -t 6", and 1 ms timers.
#include <string>
#include <vector>

namespace qel {

// Full path of the running executable (/proc/self/exe); empty when unknown.
std::string executablePath();
// Its directory, without a trailing separator; "." when unknown.
std::string executableDir();
// The full path of another program in that directory, named without extension
// ("qel-serverd"); on Windows with ".exe" and the system's separator.
std::string executableBeside(const std::string& program);

// Linux: $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
// Windows: the Run key, HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
// (a key under HKEY_CURRENT_USER is taken as well, written with that root's full name).
std::string defaultAutostartDir();

// The autostart entry. Linux: an XDG autostart file TarNEX.desktop whose Exec is the
// executable's full path. Windows: the string value "TarNEX" under the Run key (the
// "directory"), whose data is the executable's full path. It is present exactly when
// autostart is on.
class Autostart {
public:
#ifdef _WIN32
    static constexpr const char* kFileName = "TarNEX";
#else
    static constexpr const char* kFileName = "TarNEX.desktop";
#endif

    explicit Autostart(std::string directory = defaultAutostartDir());

    // The executable path the entry starts, "" when there is no (enabled) entry. An
    // Exec with more than the path reads as the whole command line, so that it never
    // equals a bare path.
    std::string read() const;
    // Creates or replaces the entry. false (and lastError) when it cannot be written;
    // an existing entry is then left as it was.
    bool write(const std::string& exePath);
    // Removes the entry; true when there is none afterwards.
    bool remove();

    std::string filePath() const;
    const std::string& directory() const
    {
        return directory_;
    }
    std::string lastError;

    // The Exec value for a path: quoted and escaped as desktop entries require.
    static std::string execValue(const std::string& exePath);
    // The arguments of an Exec value, unescaped; false when it is malformed.
    static bool parseExec(const std::string& value, std::vector<std::string>& args);

private:
    std::string directory_;
};

// How many running processes execute exactly this file (own process included);
// processes that cannot be looked at are skipped. An empty path counts nothing.
int countInstances(const std::string& exePath);
// Another process runs the same executable file: the count is above 1.
bool anotherInstanceRunning(const std::string& exePath);

// The calling thread yields the processor to the others of normal priority (a background
// reader); nothing happens where that cannot be done.
void LowerThisThreadsPriority();

// The platform's command that shuts the computer down.
std::string defaultShutdownCommand();
// Starts a command line, detached and without waiting for it: through the shell on
// Linux, as it is and hidden on Windows. false when it could not be started.
bool startDetached(const std::string& commandLine);

// While one lives, timers are as precise as the system allows: on Windows the system
// timer runs at 1 ms (it ticks every 15.6 ms by default, too coarse for the 12 ms and
// 96 ms timers); on Linux timers are precise anyway and this does nothing.
class PreciseTimers {
public:
    PreciseTimers();
    ~PreciseTimers();
    PreciseTimers(const PreciseTimers&) = delete;
    PreciseTimers& operator=(const PreciseTimers&) = delete;

private:
    bool raised_ = false;
};

}  // namespace qel
