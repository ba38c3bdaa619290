#pragma once
// A PostgreSQL server of the tests' own: initdb into a temporary folder, listening on a Unix socket
// in that folder only (no TCP), run as an unprivileged user ("nobody") when the tests run as root,
// stopped (and the folder removed) at the end. The administrator connects without a password;
// every other role signs in with its password (scram-sha-256).
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libpq-fe.h>

#include <algorithm>
#include <fstream>

#include "tests/host/HostProcess.h"

namespace hosttest {

class PgServer {
public:
    // "" when the server binaries are there, else why the store tests are skipped.
    static std::string Missing() { return BinDirOfServer().empty() ? "the PostgreSQL server (initdb, pg_ctl) is not installed: bash scripts/install-deps.sh test" : ""; }

    // durable: fsync as a real server does (a benchmark); tests go without.
    explicit PgServer(bool durable = false) : mDurable(durable) {
        mBin = BinDirOfServer();
        char folder[] = "/tmp/ombrel-pg-XXXXXX";
        if (!mkdtemp(folder)) throw std::runtime_error("no temporary folder");
        mDir = folder;
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("nobody");
            if (!pw) throw std::runtime_error("no user nobody to run PostgreSQL as");
            mUid = pw->pw_uid;
            if (chown(mDir.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("cannot hand the folder to nobody");
        }
        chmod(mDir.c_str(), 0700);
        if (Cmd({(mBin / "initdb").string(), "-D", Data(), "-U", "ombrel_admin", "-A", "trust", "-E", "UTF8",
                 "--locale=C", "--no-sync"}) != 0)
            throw std::runtime_error("initdb failed: " + ReadFile(mDir / "cmd.err"));
        std::ofstream(mDir / "data" / "pg_hba.conf") << "local all ombrel_admin trust\nlocal all all scram-sha-256\n";
        Start();
        Admin("CREATE DATABASE lab");
    }
    ~PgServer() {
        Stop();
        std::error_code ec;
        fs::remove_all(mDir, ec);
    }

    void Start() {
        const std::string opts = "-c listen_addresses='' -k " + mDir.string() +
                                 (mDurable ? "" : " -c fsync=off -c synchronous_commit=off");
        if (Cmd({(mBin / "pg_ctl").string(), "-D", Data(), "-w", "-t", "60", "-l", (mDir / "log").string(), "-o", opts,
                 "start"}) != 0)
            throw std::runtime_error("pg_ctl start failed: " + ReadFile(mDir / "log"));
        mRunning = true;
    }
    // Immediate: the way a server goes when its machine does.
    void Stop() {
        if (!mRunning) return;
        Cmd({(mBin / "pg_ctl").string(), "-D", Data(), "-m", "immediate", "-w", "stop"});
        mRunning = false;
    }

    // A connection string for the database `lab` as `user` (the administrator by default).
    std::string Url(const std::string& user = "ombrel_admin", const std::string& db = "lab") const {
        return "postgresql:///" + db + "?host=" + mDir.string() + "&user=" + user;
    }
    const fs::path& SocketDir() const { return mDir; }

    // Runs SQL as the administrator; the first value of the first row, "" for none. Throws on errors.
    std::string Admin(const std::string& sql, const std::string& db = "postgres") const { return Query(Url("ombrel_admin", db), sql); }
    static std::string Query(const std::string& url, const std::string& sql) {
        PGconn* c = PQconnectdb(url.c_str());
        if (PQstatus(c) != CONNECTION_OK) {
            const std::string why = PQerrorMessage(c);
            PQfinish(c);
            throw std::runtime_error("cannot connect: " + why);
        }
        PGresult* r = PQexec(c, sql.c_str());
        const auto st = PQresultStatus(r);
        std::string out;
        if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
        const std::string why = PQerrorMessage(c);
        PQclear(r);
        PQfinish(c);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) throw std::runtime_error(sql + ": " + why);
        return out;
    }

private:
    static fs::path BinDirOfServer() {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(e.path() / "bin" / "pg_ctl") && fs::exists(e.path() / "bin" / "initdb")) found.push_back(e.path() / "bin");
        std::sort(found.begin(), found.end());
        return found.empty() ? fs::path() : found.back();
    }
    std::string Data() const { return (mDir / "data").string(); }
    int Cmd(std::vector<std::string> args) const {
        if (mUid) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        return Wait(Spawn(args, mDir / "cmd.out", mDir / "cmd.err"), 120);
    }

    fs::path mBin, mDir;
    uid_t mUid = 0;
    bool mRunning = false;
    bool mDurable = false;
};

}  // namespace hosttest
