/*
 * Starts real programs for system tests on Linux, watches them, and reads back what they leave in
 * files, in a command trace and under /proc. Process does the fork, exec and reaping that the
 * server, client and small-disk helpers build on, and it keeps the wait status once the child has
 * been collected. A test starts a Server, which returns when a connection to its socket succeeds,
 * then passes ClientEnv to the client runs so that they reach it. The small-disk run forks a
 * helper process that mounts a tmpfs out of the machine's sight and sends the result back through
 * a pipe.
 */
#include "tests/system/system_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace systest {

namespace {

using Clock = std::chrono::steady_clock;

// An entry of this environment is dropped when extra names the same variable, so the child never
// sees both. With PATH=/bin inherited and {PATH, /x} in extra, the result holds just PATH=/x,
// placed after the inherited entries.
std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& [k, v] : extra) replaced |= k == name;
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
    return out;
}

int OpenOutput(const fs::path& path) {
    const char* p = path.empty() ? "/dev/null" : path.c_str();
    // Close-on-exec keeps these descriptors out of started programs; the copies that dup2 puts on
    // 0, 1 and 2 do not carry the flag.
    const int fd = ::open(p, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open " + std::string(p) + ": " + std::strerror(errno));
    return fd;
}

bool WriteWhole(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // The kernel takes an id map in a single write, so a short write counts as failure and is not
    // continued.
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool CopyFile(const fs::path& from, const fs::path& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return static_cast<bool>(out);
}

}  // namespace

TempFolder::TempFolder(const std::string& stem) {
    std::string pattern = "/tmp/" + stem + "-XXXXXX";
    // mkdtemp writes the chosen name over the X characters in place, which is why pattern is a
    // mutable string and is stored afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    mPath = pattern;
}

TempFolder::~TempFolder() {
    // With an error code, a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(mPath, ec);
}

fs::path BinDir() {
    const char* dir = std::getenv("KX_BIN_DIR");
    if (!dir || !*dir) throw std::runtime_error("KX_BIN_DIR is not set");
    return dir;
}

fs::path Program(const std::string& name) {
    const fs::path p = BinDir() / name;
    if (!fs::exists(p)) throw std::runtime_error("no " + p.string());
    return p;
}

Process::Process(const ProcessOptions& o) {
    if (o.args.empty()) throw std::runtime_error("no program");
    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> args = o.args;
    std::vector<std::string> env = MergedEnvironment(o.env);
    // These arrays point into the strings of args and env, so neither vector may change between
    // here and execve. Both end with a null pointer, as execve requires.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int out = OpenOutput(o.stdoutFile);
    const int err = OpenOutput(o.stderrFile);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    rlimit limit{};
    if (o.fileSizeLimitBytes) limit.rlim_cur = limit.rlim_max = *o.fileSizeLimitBytes;

    mPid = ::fork();
    if (mPid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    // The child leaves this block through execve or _exit and never returns into the test code. An
    // exit code of 127 can therefore mean that the program could not be started.
    if (mPid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (o.fileSizeLimitBytes) {
            // A full disk answers a write with an error; the signal would end the program instead.
            ::signal(SIGXFSZ, SIG_IGN);
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        // The signal mask survives fork and exec. Without this reset, a signal blocked in the test
        // program would stay blocked in the child, and SIGTERM might never be delivered.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::close(in);
}

Process::~Process() {
    // A child whose status is already stored has been reaped, so there is nothing left to kill.
    if (mPid > 0 && !mStatus) {
        ::kill(mPid, SIGKILL);
        Wait(Ms(10000));
    }
}

bool Process::Running() {
    if (mStatus) return false;
    int status = 0;
    // With WNOHANG the call returns 0 while the child runs. The status can be collected just once,
    // so it is kept in mStatus and later calls answer from there.
    const pid_t r = ::waitpid(mPid, &status, WNOHANG);
    if (r == mPid) {
        mStatus = status;
        return false;
    }
    return r == 0;
}

void Process::Signal(int signal) {
    // After reaping, the kernel may give the pid to another process, and kill with -1 would
    // address many processes; both cases are shut out here.
    if (mPid > 0 && !mStatus) ::kill(mPid, signal);
}

// Polls through Running, which stores the status. Even a zero timeout checks once, so it can pick
// up a child that has already ended.
std::optional<int> Process::Wait(Ms timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(Ms(2));
    }
    return mStatus;
}

std::optional<int> Process::ExitCode() const {
    if (!mStatus) return std::nullopt;
    return ExitCodeOf(*mStatus);
}

bool Process::WaitFor(const std::function<bool()>& pred, Ms timeout, Ms step) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        // The predicate is asked once more because it may have become true between the first check
        // and the end of the process, for instance through a last line of output.
        if (!Running() || Clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(step);
    }
}

// On Linux a program that exits with 3 has the raw status 768, which gives 3 here; one ended by
// SIGKILL (9) gives 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// A file that cannot be opened reads as an empty string, so ReadTrace then returns no lines and
// ReadProcFigures keeps its -1 values.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<TraceLine> ReadTrace(const fs::path& path) {
    std::vector<TraceLine> out;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        // Splits at tabs and keeps empty fields: a line ending in a tab after its fourth field
        // still has five, the last one being an empty error.
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() < 5) continue;  // a line being written
        TraceLine t;
        t.seconds = std::atof(f[0].c_str());
        t.connection = std::atoi(f[1].c_str());
        t.op = f[2];
        t.command = f[3];
        t.error = f[4];
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<TraceLine> Commands(const std::vector<TraceLine>& trace, int connection) {
    std::vector<TraceLine> out;
    for (const auto& t : trace)
        if ((t.op == "ExecCommand" || t.op == "StartCommand") && (connection == 0 || t.connection == connection))
            out.push_back(t);
    return out;
}

Server::Server(fs::path folder, std::string speed, std::vector<std::string> extraArgs)
    : mFolder(std::move(folder)), mSpeed(std::move(speed)), mExtra(std::move(extraArgs)) {}

Server::~Server() {
    if (mProcess && mProcess->Running()) {
        mProcess->Signal(SIGCONT);
        mProcess->Signal(SIGTERM);
        // After SIGKILL nothing waits here; the destructor of mProcess reaps the child.
        if (!mProcess->Wait(Ms(5000))) mProcess->Signal(SIGKILL);
    }
}

void Server::Start() {
    // Raised first because Trace() and the stderr name use the count: the first start writes
    // trace-1.txt and server-1.err.
    ++mStarts;
    ProcessOptions o;
    o.args = {Program("drav-server").string(), "--socket", Socket().string(), "--speed", mSpeed,
              "--seed", "3", "--trace", Trace().string()};
    o.args.insert(o.args.end(), mExtra.begin(), mExtra.end());
    o.stderrFile = mFolder / ("server-" + std::to_string(mStarts) + ".err");
    // The new process is started before the assignment destroys the old Process, so a running
    // server has to be ended with Kill before Start is called again.
    mProcess = std::make_unique<Process>(o);
    // WaitFor also stops when the server dies, so a failed start is reported early, with its
    // stderr in the exception.
    const bool up = mProcess->WaitFor([this] { return Listening(); }, Ms(10000));
    if (!up) throw std::runtime_error("drav-server does not listen: " + ReadFile(o.stderrFile));
}

void Server::Kill(int signal) {
    if (!mProcess) return;
    mProcess->Signal(SIGCONT);  // a stopped server must be able to die of SIGTERM as well
    mProcess->Signal(signal);
    // Waiting reaps the server, so Running() is false afterwards if it ended within the time.
    mProcess->Wait(Ms(10000));
}

void Server::Pause() {
    if (mProcess) mProcess->Signal(SIGSTOP);
}

void Server::Resume() {
    if (mProcess) mProcess->Signal(SIGCONT);
}

std::vector<std::pair<std::string, std::string>> Server::ClientEnv() const {
    // The offscreen platform lets a Qt client run without a display.
    return {{"DRAV_SOCKET", Socket().string()}, {"QT_QPA_PLATFORM", "offscreen"}};
}

// Tries a real connection, since a socket file left behind by a killed server still exists but
// refuses connections.
bool Server::Listening() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address was zeroed and its last byte is left alone, so the path stays terminated. On
    // Linux the field has 108 bytes, so the socket path must fit in 107.
    std::strncpy(addr.sun_path, Socket().c_str(), sizeof(addr.sun_path) - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

OmbrelRun StartOmbrel(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                      const fs::path& stderrFile, std::optional<uint64_t> fileSizeLimitBytes) {
    ProcessOptions o;
    o.args = {Program("ombrel").string()};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = env;
    o.stderrFile = stderrFile;
    o.fileSizeLimitBytes = fileSizeLimitBytes;
    OmbrelRun run;
    run.process = std::make_unique<Process>(o);
    run.stderrFile = stderrFile;
    return run;
}

int RunOmbrel(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
              const fs::path& stderrFile, Ms timeout) {
    OmbrelRun run = StartOmbrel(args, env, stderrFile);
    if (!run.process->Wait(timeout)) {
        run.process->Signal(SIGKILL);
        run.process->Wait(Ms(10000));
        return -1;
    }
    // Wait returned a status, so mStatus is set and ExitCode has a value.
    return *run.process->ExitCode();
}

// Text with "entry 3/12 stored" and "entry 4/12 stored" gives 4; text without such a line gives 0.
int EntriesAnnounced(const std::string& text) {
    static const std::regex stored(R"(entry ([0-9]+)/[0-9]+ stored)");
    int highest = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), stored); it != std::sregex_iterator(); ++it)
        highest = std::max(highest, std::stoi((*it)[1].str()));
    return highest;
}

ProcFigures ReadProcFigures(pid_t pid) {
    ProcFigures f;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::istringstream status(ReadFile(proc / "status"));
    std::string line;
    while (std::getline(status, line)) {
        // The offset 6 skips the label; atol then passes over blanks and stops at the unit, so
        // "VmRSS:   1234 kB" gives 1234.
        if (line.rfind("VmRSS:", 0) == 0) f.vmRssKiB = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) f.vmHwmKiB = std::atol(line.c_str() + 6);
    }
    DIR* dir = ::opendir((proc / "fd").c_str());
    if (!dir) return f;
    // From here 0 means none were found, while -1 means that the folder could not be opened.
    f.fds = 0;
    f.sockets = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        ++f.fds;
        char target[256];
        const ssize_t n = ::readlink((proc / "fd" / e->d_name).c_str(), target, sizeof target - 1);
        // readlink adds no terminator, so the view takes its length from n. A socket's link reads
        // like "socket:[12345]".
        if (n > 0 && std::string_view(target, static_cast<size_t>(n)).rfind("socket:", 0) == 0) ++f.sockets;
    }
    ::closedir(dir);
    return f;
}

namespace {

// Codes the keeper of a small disk sends back before its text.
enum : int32_t { kRan = 0, kNoNamespace = 1, kFailed = 2 };

// The message is two 4-byte integers in native byte order, then the text. _exit keeps the forked
// copy from running the test program's exit handlers or flushing its buffered output a second
// time.
[[noreturn]] void Report(int fd, int32_t code, int32_t status, const std::string& text) {
    std::string msg(reinterpret_cast<const char*>(&code), sizeof code);
    msg.append(reinterpret_cast<const char*>(&status), sizeof status);
    msg += text;
    [[maybe_unused]] ssize_t w = ::write(fd, msg.data(), msg.size());
    ::_exit(0);
}

// A mount namespace of its own: directly (privileged), else inside a user namespace that maps
// this user to itself.
bool PrivateMounts(std::string& why) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // The ids are read before unshare, because inside a new user namespace they show as the
        // overflow id until a map is written.
        const uid_t uid = ::geteuid();
        const gid_t gid = ::getegid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            why = std::string("no mount namespace: ") + std::strerror(errno);
            return false;
        }
        // An unprivileged process must deny setgroups before it may write gid_map. A map line such
        // as "1000 1000 1" gives the id inside, the id outside and the length of the range.
        if (!WriteWhole("/proc/self/setgroups", "deny") ||
            !WriteWhole("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
            !WriteWhole("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
            why = std::string("no user namespace mapping: ") + std::strerror(errno);
            return false;
        }
    }
    // A new namespace starts with copies of the mounts that may still propagate changes to the
    // original; making them private, recursively, keeps the tmpfs from showing up outside.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace

std::optional<int> RunOnSmallDisk(const ProcessOptions& options, const SmallDisk& disk, Ms timeout, std::string& why) {
    int report[2];
    // Close-on-exec matters here: if the started program held the write end, the parent would not
    // see end of file when the keeper exits.
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    // unshare changes the calling process, so a forked keeper does it and the test program stays
    // in its own namespace.
    const pid_t keeper = ::fork();
    if (keeper < 0) throw std::runtime_error("fork");
    if (keeper == 0) {
        // The test program has a single thread, so the keeper may run ordinary code.
        ::close(report[0]);
        std::string reason;
        if (!PrivateMounts(reason)) Report(report[1], kNoNamespace, 0, reason);
        const std::string size = "size=" + std::to_string(disk.bytes) + ",mode=0700";
        if (::mount("kx-small-disk", disk.mountPoint.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
            Report(report[1], kNoNamespace, 0, std::string("no tmpfs: ") + std::strerror(errno));
        if (disk.prepare && !disk.prepare()) Report(report[1], kFailed, 0, "preparing the disk failed");
        // Comes after prepare, which needs a writable disk. The remount sets the flags anew, so
        // nosuid and nodev are repeated.
        if (disk.readOnly &&
            ::mount("kx-small-disk", disk.mountPoint.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV,
                    size.c_str()) != 0)
            Report(report[1], kFailed, 0, std::string("remount read-only: ") + std::strerror(errno));
        int status = 0;
        // An exception must not leave this block, or the keeper would go on running a second copy
        // of the test.
        try {
            Process p(options);
            auto st = p.Wait(timeout);
            if (!st) {
                p.Signal(SIGKILL);
                st = p.Wait(Ms(10000));
            }
            // -1 stands for a program that was not reaped even after SIGKILL.
            status = st.value_or(-1);
        } catch (const std::exception& e) {
            Report(report[1], kFailed, 0, e.what());
        }
        // The tmpfs vanishes with its namespace, so files are copied out before the keeper ends,
        // after a timeout as well. copyTo must lie outside mountPoint, and names that do not exist
        // are skipped.
        for (const auto& name : disk.copyOut) {
            std::error_code ec;
            if (fs::exists(disk.mountPoint / name, ec)) CopyFile(disk.mountPoint / name, disk.copyTo / name);
        }
        Report(report[1], kRan, status, "");
    }
    ::close(report[1]);
    std::string got;
    // The keeper may spend the timeout plus 10 seconds on the program; the other 10 are for
    // preparing and copying.
    const auto deadline = Clock::now() + timeout + Ms(20000);
    for (;;) {
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{report[0], POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[512];
        const ssize_t n = ::read(report[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is end of file: the keeper has ended and the message is complete.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(report[0]);
    ::kill(keeper, SIGKILL);  // only if it overran its time; it has ended otherwise
    int ks = 0;
    ::waitpid(keeper, &ks, 0);
    // A full report has at least 8 bytes; a keeper killed before Report leaves fewer.
    if (got.size() < 2 * sizeof(int32_t)) throw std::runtime_error("the small-disk keeper said nothing");
    int32_t code = 0, status = 0;
    std::memcpy(&code, got.data(), sizeof code);
    std::memcpy(&status, got.data() + sizeof code, sizeof status);
    why = got.substr(2 * sizeof(int32_t));
    // A missing namespace or tmpfs is returned as nullopt so that the caller can tell it from a
    // failed preparation, remount or start, which throws.
    if (code == kNoNamespace) return std::nullopt;
    if (code != kRan) throw std::runtime_error("small disk: " + why);
    // This is the raw wait status, to be passed through ExitCodeOf for an exit code.
    return status;
}

}  // namespace systest
