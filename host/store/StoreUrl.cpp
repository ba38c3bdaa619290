/*
 * Recognises store addresses, splits run references, hides passwords and checks an address before
 * it is used. Parsing is left to libpq, and UrlProblem passes its own messages through RedactUrl.
 */
#include "host/store/StoreUrl.h"

#include <libpq-fe.h>

#include <regex>

#include "platform/framework/AcqData.h"

namespace store {

namespace {

bool StartsWith(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

}  // namespace

bool IsStoreUrl(const std::string& text) {
    if (StartsWith(text, "postgresql://") || StartsWith(text, "postgres://")) return true;
    // Only the first keyword of a connection string is looked at, in lower case.
    static const std::regex keyword(R"(^\s*(host|hostaddr|port|dbname|user|service|sslmode|options)\s*=)");
    return std::regex_search(text, keyword);
}

bool SplitRunRef(const std::string& text, std::string& url, std::string& runId) {
    // Splits at the last #, leaving an earlier one in the address. Neither part is checked, and
    // without a # the outputs stay untouched.
    const size_t hash = text.rfind('#');
    if (hash == std::string::npos) return false;
    url = text.substr(0, hash);
    runId = text.substr(hash + 1);
    return true;
}

std::string RedactUrl(const std::string& url) {
    // user:password@ of a URI, and password=... of a connection string or a URI's query.
    static const std::regex userinfo(R"(^(postgres(?:ql)?://[^:@/?#]*):[^@/?#]*@)");
    // The quoted form comes first, so password='a b' is replaced whole, not just up to the space.
    static const std::regex keyword(R"((^|[\s&?])password\s*=\s*('(?:[^'\\]|\\.)*'|[^\s&]*))", std::regex::icase);
    std::string out = std::regex_replace(url, userinfo, "$1:***@");
    return std::regex_replace(out, keyword, "$1password=***");
}

std::string UrlProblem(const std::string& url) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(url.c_str(), &err);
    if (!opts) {
        std::string why = err ? err : "not a connection string or postgresql:// URI";
        PQfreemem(err);
        while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
        return RedactUrl(url) + ": not a store address (" + RedactUrl(why) + ")";
    }
    bool password = false;
    // Options not in the address have a null value here; PGPASSWORD is not read by this parse.
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        if (std::string(o->keyword) == "password" && o->val && *o->val) password = true;
    PQconninfoFree(opts);
    if (password)
        return RedactUrl(url) + ": the address holds a password; put it in ~/.pgpass or PGPASSWORD instead";
    return "";
}

}  // namespace store
