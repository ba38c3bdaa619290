#pragma once
// Pieces of the whole-system tests: real processes (drav-server, ombrel) started without a shell,
// their output in files, the server's command trace, process figures from /proc, method files
// written by `ombrel method new`, and a program run with its results folder on a small private
// disk (a tmpfs in a mount namespace of its own) so that a full disk can be tried without
// touching the machine's mounts.
//
// Every wait is bounded in time; a process still running when its object goes away is killed.

#include <sys/types.h>

#include <csignal>
#include <memory>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace systest {

namespace fs = std::filesystem;
using Ms = std::chrono::milliseconds;

// A fresh folder under /tmp (mode 0700, so a socket may live in it), removed with the object.
class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "kx-system");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& Path() const { return mPath; }
    fs::path operator/(const std::string& name) const { return mPath / name; }

private:
    fs::path mPath;
};

fs::path BinDir();  // $KX_BIN_DIR (set by the test environment)
fs::path Program(const std::string& name);

struct ProcessOptions {
    std::vector<std::string> args;                          // args[0]: the program's path
    std::vector<std::pair<std::string, std::string>> env;   // added to (or replacing in) this environment
    fs::path stdoutFile, stderrFile;                        // empty: /dev/null
    std::optional<uint64_t> fileSizeLimitBytes;             // RLIMIT_FSIZE, SIGXFSZ ignored
};

class Process {
public:
    explicit Process(const ProcessOptions& options);
    ~Process();  // SIGKILL and reap when still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return mPid; }
    bool Running();
    void Signal(int signal);
    // The wait status once the process ended within the time, else nullopt (it runs on).
    std::optional<int> Wait(Ms timeout);
    // Exit code, or 128 + signal; nullopt while it runs.
    std::optional<int> ExitCode() const;
    // Waits until pred holds, the process ends or the time is over; true when pred held.
    bool WaitFor(const std::function<bool()>& pred, Ms timeout, Ms step = Ms(5));

private:
    pid_t mPid = -1;
    std::optional<int> mStatus;
};

// The status of a finished run: exit code or 128 + signal.
int ExitCodeOf(int waitStatus);
std::string ReadFile(const fs::path& path);

// One line of drav-server's --trace file.
struct TraceLine {
    double seconds = 0;
    int connection = 0;
    std::string op, command, error;
};
std::vector<TraceLine> ReadTrace(const fs::path& path);
// The commands (ExecCommand / StartCommand) of one connection, or of all when connection is 0.
std::vector<TraceLine> Commands(const std::vector<TraceLine>& trace, int connection = 0);

// A drav-server of the test's own, on <folder>/drav.sock with a trace in <folder>/trace-<n>.txt
// (a new file per start). Started again on the same socket after a kill, as a user would.
class Server {
public:
    Server(fs::path folder, std::string speed, std::vector<std::string> extraArgs = {});
    ~Server();
    void Start();  // waits until it listens; throws when it does not
    void Kill(int signal = SIGKILL);
    void Pause();   // SIGSTOP: alive, but answers nothing
    void Resume();  // SIGCONT
    bool Running() { return mProcess && mProcess->Running(); }
    pid_t Pid() const { return mProcess ? mProcess->Pid() : -1; }
    fs::path Socket() const { return mFolder / "drav.sock"; }
    fs::path Trace() const { return mFolder / ("trace-" + std::to_string(mStarts) + ".txt"); }
    std::vector<TraceLine> ReadTrace() const { return systest::ReadTrace(Trace()); }
    // Environment a client needs to reach this server.
    std::vector<std::pair<std::string, std::string>> ClientEnv() const;

private:
    bool Listening() const;
    fs::path mFolder;
    std::string mSpeed;
    std::vector<std::string> mExtra;
    std::unique_ptr<Process> mProcess;
    int mStarts = 0;
};

// A run of `ombrel` with arguments, its stderr in a file.
struct OmbrelRun {
    std::unique_ptr<Process> process;
    fs::path stderrFile;
    std::string Stderr() const { return ReadFile(stderrFile); }
};
OmbrelRun StartOmbrel(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                      const fs::path& stderrFile, std::optional<uint64_t> fileSizeLimitBytes = std::nullopt);
// Runs to the end (bounded); returns exit code (or 128 + signal, or -1 when it had to be killed).
int RunOmbrel(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
              const fs::path& stderrFile, Ms timeout = Ms(60000));

// "entry k/N stored" lines of ombrel's progress output: the highest k.
int EntriesAnnounced(const std::string& stderrText);

// Figures of a running process from /proc.
struct ProcFigures {
    long vmRssKiB = -1, vmHwmKiB = -1;
    int fds = -1;
    int sockets = -1;  // of the fds, those that are sockets
};
ProcFigures ReadProcFigures(pid_t pid);

// Runs `options` with `mountPoint` on a fresh tmpfs of `bytes` in a private mount namespace.
// `prepare` runs inside first (copy files in; return false to give up), then the disk becomes
// read-only when asked, then the program runs; after it ended, the files named in `copyOut` are
// copied from the tmpfs to `copyTo` byte for byte. Returns the program's wait status, or nullopt
// when this machine gives the test no mount namespace (then `why` says so).
struct SmallDisk {
    fs::path mountPoint;
    uint64_t bytes = 1 << 20;
    bool readOnly = false;
    std::function<bool()> prepare;
    std::vector<std::string> copyOut;
    fs::path copyTo;
};
std::optional<int> RunOnSmallDisk(const ProcessOptions& options, const SmallDisk& disk, Ms timeout, std::string& why);

}  // namespace systest
