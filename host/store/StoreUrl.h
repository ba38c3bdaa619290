#pragma once
// Addresses of the shared store: libpq's connection strings and postgresql:// URIs, and
// "URL#RUN-ID" for one run in it. Passwords come from ~/.pgpass or PGPASSWORD only, so an
// address that carries one is refused, and no text shown ever holds one.
#include <string>

namespace store {

// Whether the text names the store rather than a file: a postgresql:// (postgres://) URI or a
// connection string of keyword=value pairs.
bool IsStoreUrl(const std::string& text);
// Splits "URL#RUN-ID"; false when the text has no "#" followed by a run id.
bool SplitRunRef(const std::string& text, std::string& url, std::string& runId);
// The address as it may be shown: any password in it replaced by "***".
std::string RedactUrl(const std::string& url);
// "" when the address can be used, else why not (malformed, holds a password).
std::string UrlProblem(const std::string& url);

}  // namespace store
