// drav-bare-client: the floor under a sweep. It replays a list of instrument commands on
// drav-server with the fewest protocol messages they need: one ExecCommand for a command that
// was executed, StartCommand and PollCommand until done for one that was started. Nothing else is
// linked: a Unix socket, JSON lines and, with --store, SQLite.
//
//   drav-bare-client --socket PATH --commands FILE [--store FILE --schema-from RESULTS]
//
// FILE holds one command a line, "ExecCommand<TAB>text" or "StartCommand<TAB>text" (the operation
// and command columns of a server trace). The instrument is locked around the replay. With
// --store, the points of every scan read are parsed in place (from_chars) and, at each scan's end,
// inserted into a new SQLite file with the tables of RESULTS (a results file), its durability and
// its way of writing: 64 rows a statement, one transaction committed at least once a second and
// at the end, before the instrument is unlocked. Prints one JSON line: commands, messages,
// values, seconds.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using nlohmann::json;

struct Step {
    bool start = false;  // StartCommand and polls, else ExecCommand
    std::string command;
};

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

class Connection {
public:
    explicit Connection(const std::string& path) {
        CheckFolder(std::filesystem::absolute(path).parent_path());
        sockaddr_un addr{};
        if (path.size() >= sizeof(addr.sun_path)) Fail("socket path too long: " + path);
        mFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (mFd < 0) Fail(std::string("socket: ") + std::strerror(errno));
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        if (connect(mFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            Fail("cannot connect to " + path + ": " + std::strerror(errno));
        ucred cred{};
        socklen_t len = sizeof(cred);
        if (getsockopt(mFd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
            Fail("the instrument server on " + path + " runs as another user");
    }
    ~Connection() {
        if (mFd >= 0) close(mFd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One request and its answer; the result object. A refused call is a failure.
    json Call(const char* method, json params) {
        ++mId;
        ++mMessages;
        // Written as the instrument client writes it: the parts dumped, the envelope put around.
        std::string line = "{\"id\":" + std::to_string(mId) + ",\"jsonrpc\":\"2.0\",\"method\":" + json(method).dump();
        if (!params.is_null()) line += ",\"params\":" + params.dump();
        line += "}\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = send(mFd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(std::string(method) + ": send: " + std::strerror(errno));
            sent += static_cast<size_t>(n);
        }
        const json answer = json::parse(ReadLine(method), nullptr, false);
        if (answer.is_discarded() || !answer.is_object() || answer.value("id", json()) != mId)
            Fail(std::string(method) + ": an answer that belongs to no request");
        if (answer.contains("error"))
            Fail(std::string(method) + ": refused: " + answer["error"].value("message", std::string("?")));
        if (!answer.contains("result") || !answer["result"].is_object())
            Fail(std::string(method) + ": the answer has no result");
        return answer["result"];
    }
    long Messages() const { return mMessages; }

private:
    static void CheckFolder(const std::filesystem::path& folder) {
        struct stat st{};
        if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            Fail(folder.string() + " is not a folder");
        if (st.st_uid != getuid() || (st.st_mode & 077) != 0)
            Fail(folder.string() + " belongs to another user or is open to others");
    }

    std::string ReadLine(const char* method) {
        constexpr size_t kMaxLine = 16u << 20;
        for (;;) {
            const size_t nl = mBuffer.find('\n', mScan);
            if (nl != std::string::npos) {
                std::string line = mBuffer.substr(0, nl);
                mBuffer.erase(0, nl + 1);
                mScan = 0;
                return line;
            }
            mScan = mBuffer.size();
            if (mBuffer.size() > kMaxLine) Fail(std::string(method) + ": answer longer than 16 MiB");
            pollfd p{mFd, POLLIN, 0};
            const int ready = poll(&p, 1, 30000);
            if (ready == 0) Fail(std::string(method) + ": no answer within 30 s");
            if (ready < 0 && errno == EINTR) continue;
            char chunk[65536];
            const ssize_t n = recv(mFd, chunk, sizeof(chunk), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) Fail(std::string(method) + ": the instrument server closed the connection");
            mBuffer.append(chunk, static_cast<size_t>(n));
        }
    }

    int mFd = -1;
    long mId = 0;
    long mMessages = 0;
    std::string mBuffer;
    size_t mScan = 0;
};

// The storing part of the floor: what a results file needs for the values of a scan, and no more.
class Store {
public:
    Store(const std::string& path, const std::string& schemaFrom) {
        std::filesystem::remove(path);
        for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
        std::string schema;
        {
            sqlite3* from = nullptr;
            if (sqlite3_open_v2(schemaFrom.c_str(), &from, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
                sqlite3_close(from);
                Fail("cannot open " + schemaFrom);
            }
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(from, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &st,
                               nullptr);
            while (st && sqlite3_step(st) == SQLITE_ROW)
                schema += reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) + std::string(";\n");
            sqlite3_finalize(st);
            sqlite3_close(from);
            if (schema.empty()) Fail(schemaFrom + " holds no tables");
        }
        if (sqlite3_open_v2(path.c_str(), &mDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            Fail("cannot create " + path);
        Exec("PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA cache_size=-65536;");
        Exec("BEGIN;" + schema + "COMMIT;");
        std::string many = "INSERT OR REPLACE INTO vals(key, value) VALUES (?, ?)";
        for (int i = 1; i < kRows; ++i) many += ",(?, ?)";
        Prepare(mOne, "INSERT OR REPLACE INTO vals(key, value) VALUES (?, ?)");
        Prepare(mMany, many);
        Exec("BEGIN;");
        mLastCommit = std::chrono::steady_clock::now();
    }
    ~Store() {
        sqlite3_finalize(mOne);
        sqlite3_finalize(mMany);
        sqlite3_close(mDb);
    }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // The points of one scan read, parsed where they stand.
    void AddText(std::string_view text) {
        const char* p = text.data();
        const char* end = p + text.size();
        while (p < end) {
            double v = 0;
            const auto [next, ec] = std::from_chars(p, end, v);
            if (ec != std::errc()) Fail("a scan point that is no number");
            mValues.push_back(v);
            p = next < end && *next == ';' ? next + 1 : next;
        }
    }
    // The end of a scan: its points go into the file, keyed as a results file keys them.
    void EndEntry() {
        ++mEntry;
        const int64_t base = ((int64_t{1} << 7 | 1) << 16 | mEntry) << 20;
        size_t k = 0;
        for (; k + kRows <= mValues.size(); k += kRows) {
            for (int r = 0; r < kRows; ++r) {
                sqlite3_bind_int64(mMany, 2 * r + 1, base + static_cast<int64_t>(k + r + 1));
                sqlite3_bind_double(mMany, 2 * r + 2, mValues[k + r]);
            }
            Step(mMany);
        }
        for (; k < mValues.size(); ++k) {
            sqlite3_bind_int64(mOne, 1, base + static_cast<int64_t>(k + 1));
            sqlite3_bind_double(mOne, 2, mValues[k]);
            Step(mOne);
        }
        mStored += static_cast<long>(mValues.size());
        mValues.clear();
        if (std::chrono::steady_clock::now() - mLastCommit >= std::chrono::seconds(1)) Commit(true);
    }
    void Commit(bool again) {
        Exec(again ? "COMMIT; BEGIN;" : "COMMIT;");
        mLastCommit = std::chrono::steady_clock::now();
    }
    long Stored() const { return mStored; }

private:
    static constexpr int kRows = 64;
    void Exec(const std::string& sql) {
        char* msg = nullptr;
        if (sqlite3_exec(mDb, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            std::string why = msg ? msg : "?";
            sqlite3_free(msg);
            Fail("SQLite: " + why);
        }
    }
    void Prepare(sqlite3_stmt*& st, const std::string& sql) {
        if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            Fail(std::string("SQLite: ") + sqlite3_errmsg(mDb));
    }
    void Step(sqlite3_stmt* st) {
        if (sqlite3_step(st) != SQLITE_DONE) Fail(std::string("SQLite: ") + sqlite3_errmsg(mDb));
        sqlite3_reset(st);
    }

    sqlite3* mDb = nullptr;
    sqlite3_stmt* mOne = nullptr;
    sqlite3_stmt* mMany = nullptr;
    std::vector<double> mValues;
    int64_t mEntry = 0;
    long mStored = 0;
    std::chrono::steady_clock::time_point mLastCommit;
};

std::vector<Step> ReadSteps(const std::string& file) {
    std::ifstream in(file);
    if (!in) Fail("cannot read " + file);
    std::vector<Step> steps;
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        ++no;
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        const std::string_view op = std::string_view(line).substr(0, tab);
        if (tab == std::string::npos || (op != "ExecCommand" && op != "StartCommand") || tab + 1 == line.size())
            Fail(file + ":" + std::to_string(no) + ": not \"ExecCommand|StartCommand<TAB>command\"");
        steps.push_back({op == "StartCommand", line.substr(tab + 1)});
    }
    return steps;
}

std::string Text(const json& result, const char* member) {
    const auto it = result.find(member);
    return it != result.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text of a member without a copy; empty when it is not a text.
std::string_view TextView(const json& result, const char* member) {
    const auto it = result.find(member);
    return it != result.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>())
                                                 : std::string_view();
}

constexpr const char* kUsage = "usage: drav-bare-client --socket PATH --commands FILE [--store FILE --schema-from RESULTS]\n";

}  // namespace

int main(int argc, char** argv) {
    std::string socketPath, commandsFile, storeFile, schemaFrom;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        std::string* target = a == "--socket" ? &socketPath : a == "--commands" ? &commandsFile
                            : a == "--store" ? &storeFile : a == "--schema-from" ? &schemaFrom : nullptr;
        if (!target || i + 1 >= argc) {
            std::fprintf(stderr, "%s", kUsage);
            return 2;
        }
        *target = argv[++i];
    }
    if (socketPath.empty() || commandsFile.empty() || storeFile.empty() != schemaFrom.empty()) {
        std::fprintf(stderr, "%s", kUsage);
        return 2;
    }
    try {
        const std::vector<Step> steps = ReadSteps(commandsFile);
        Connection c(socketPath);
        const std::string busy = Text(c.Call("BusyText", nullptr), "text");
        if (busy.empty()) Fail("the server has no busy text");
        if (const std::string e = Text(c.Call("Lock", {{"lock", true}}), "error"); !e.empty()) Fail("Lock: " + e);
        const long setupMessages = c.Messages();
        std::unique_ptr<Store> store;
        if (!storeFile.empty()) store = std::make_unique<Store>(storeFile, schemaFrom);

        bool scanning = false;
        const auto t0 = std::chrono::steady_clock::now();
        for (const Step& s : steps) {
            std::string error;
            if (!s.start) {
                const json result = c.Call("ExecCommand", {{"command", s.command}});
                error = Text(result, "error");
                if (store && s.command == "Run Scan") scanning = true;
                if (store && scanning && s.command == "Get Scan.Intensity") {
                    if (error.empty()) {
                        store->AddText(TextView(result, "reply"));
                    } else if (error == "DrAV:EndOfData") {
                        store->EndEntry();  // once a scan: later reads see its end again
                        scanning = false;
                    }
                }
            } else {
                error = Text(c.Call("StartCommand", {{"command", s.command}}), "error");
                while (error.empty()) {
                    error = Text(c.Call("PollCommand", nullptr), "error");
                    if (error != busy) break;
                    error.clear();
                }
            }
            // The end of a scan's data is how a scan read ends, not a failure.
            if (!error.empty() && error != "DrAV:EndOfData") Fail(s.command + ": " + error);
        }
        if (store) store->Commit(false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const long messages = c.Messages() - setupMessages;
        c.Call("Lock", {{"lock", false}});
        std::printf("{\"commands\": %zu, \"messages\": %ld, \"values\": %ld, \"seconds\": %.6f}\n", steps.size(),
                    messages, store ? store->Stored() : 0L, seconds);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "drav-bare-client: %s\n", e.what());
        return 1;
    }
}
