#pragma once
// The few operating-system facilities the shell needs: where the executable lives,
// whether it already runs, the autostart entry, and the shutdown command.
// Linux here; the Windows equivalents are the module file name, a process snapshot,
// the Run key value "TarNEX" and "shutdown -s  -t 6".
#include <string>
#include <vector>

namespace qel {

// Full path of the running executable (/proc/self/exe); empty when unknown.
std::string executablePath();
// Its directory, without a trailing separator; "." when unknown.
std::string executableDir();

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::string defaultAutostartDir();

// The autostart entry: an XDG autostart file TarNEX.desktop whose Exec is the
// executable's full path. It is present exactly when autostart is on.
class Autostart {
public:
    static constexpr const char* kFileName = "TarNEX.desktop";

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
    const std::string& directory() const { return directory_; }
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
// Starts a command line through the shell, detached and without waiting for it.
// false when it could not be started.
bool startDetached(const std::string& commandLine);

}  // namespace qel
