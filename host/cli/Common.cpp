/*
 * Carries what the subcommands share: composing failure messages, finding the instrument
 * description and the user's settings, and moving text between files, memory and the terminal. The
 * helpers print their own failures through Fail and hand back false, nullptr or nullopt, so a
 * caller just returns its exit status without printing again. The settings are the one piece of
 * state kept here, loaded at first use and consulted when no instrument file is named. File output
 * fills a temporary file first and renames it into place.
 */
#include "host/cli/Common.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/cli/Commands.h"
#include "host/core/HostPaths.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace fs = std::filesystem;

namespace cli {

std::string MessageText(int status, const std::string& message) {
    std::string text = "ombrel: " + message;
    // Bad usage or input: the help says what the command takes.
    if (status == kExitUsage) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // The prefix keeps the text from running empty above, so back() is valid here. "no such
        // file" becomes "ombrel: no such file. Run with --help for usage"; a message that already
        // ends in a full stop gets just the space.
        text += text.back() == '.' ? " " : ". ";
        text += kUsageHint;
    }
    return text;
}

// Hands the status back so that a caller can print and leave in one statement. With kExitOk it
// serves as a plain warning, without the usage hint.
int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "%s\n", MessageText(status, message).c_str());
    return status;
}

bool ApplyLanguage(const std::string& code) {
    auto& lang = kx::LanguageService::Instance();
    std::string known;
    for (const auto& l : lang.AvailableLanguages()) {
        if (kx::KeyEquals(l, code)) {
            try {
                lang.SetLanguage(l);
                return true;
            } catch (const ax::Failure& f) {
                Fail(kExitUsage, "--lang " + code + ": " + f.Description());
                return false;
            }
        }
        // The list is complete only when no language matched, which is the one case that prints
        // it.
        known += (known.empty() ? "" : ", ") + l;
    }
    Fail(kExitUsage, "--lang " + code + ": no such language (there are " + (known.empty() ? "none" : known) + ")");
    return false;
}

std::string ErrorText(int32_t number) { return kx::ErrorService::Instance().ErrorText(number); }

const host::UserConfig& Config() {
    // The lambda runs at the first call only, so a damaged file is reported once however many
    // callers ask.
    static const host::UserConfig config = [] {
        host::UserConfig c;
        std::string error;
        if (!c.Load(error)) Fail(kExitOk, error + "; the defaults apply");
        return c;
    }();
    return config;
}

kx::InstInfoPtr LoadInstrument(const std::string& file) {
    // Order of choice: the file named by the caller, then the configured Instrument, then the
    // shipped description.
    fs::path path = file.empty() ? Config().Instrument() : file;
    if (path.empty()) {
        auto def = host::DefaultInstrumentFile();
        if (!def) {
            Fail(kExitUsage, "the simulated instrument's description (share/instrument/simulated.json) is missing; "
                             "name one with --instrument");
            return nullptr;
        }
        path = *def;
    }
    try {
        auto inst = kx::InstInfo::LoadFromFile(path);
        // A server the DrAV class starts follows the same description's mechanics.
        ::setenv("DRAV_INSTRUMENT", fs::absolute(path).c_str(), 1);
        return inst;
    } catch (const ax::Failure& f) {
        // The user typed no path in this case, so the message says which settings file it came
        // from.
        const bool configured = file.empty() && Config().IsSet("Instrument");
        Fail(kExitUsage, f.Description() + (configured ? " (the setting Instrument of " +
                                                              host::UserConfig::File().string() + ")" : ""));
        return nullptr;
    }
}

std::optional<std::string> ReadTextFile(const std::string& path, const std::string& what) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        Fail(kExitUsage, what + " " + path + ": no such file");
        return std::nullopt;
    }
    // 64u << 20 is 67,108,864 bytes; a file of exactly that size is still read.
    if (fs::file_size(path, ec) > (64u << 20)) {
        Fail(kExitUsage, what + " " + path + ": larger than 64 MiB");
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Fail(kExitUsage, what + " " + path + ": cannot be read");
        return std::nullopt;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F in UTF-8
            std::snprintf(buf, sizeof buf, "\\u%04X", next);
            out += buf;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

void PrintTable(const std::vector<std::vector<std::string>>& rows) {
    // The first row sets the column count: there must be at least one row, and none may have more
    // cells than the first.
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& r : rows)
        for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], Printable(r[c]).size());
    for (const auto& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            const std::string cell = Printable(r[c]);
            line += cell;
            if (c + 1 < r.size()) line += std::string(width[c] - cell.size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

bool WriteTextFileBy(const std::string& path, const std::function<void(const host::TextSink&)>& produce) {
    if (path == "-") {
        produce([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
        std::fflush(stdout);
        return true;
    }
    const fs::path target = path;
    fs::path tmp = target;
    // The temporary file sits beside the target, so the rename stays within one folder; the
    // process id keeps two running programs apart.
    tmp += ".tmp" + std::to_string(::getpid());
    {
        errno = 0;
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) {
            // The system's reason: no such folder, permission denied, read-only file system.
            Fail(kExitUsage, path + ": cannot be written (" + std::strerror(errno ? errno : EIO) + ")");
            return false;
        }
        try {
            produce([&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
        } catch (...) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            throw;
        }
        // Buffered bytes go out now, so that a full disk shows up before the rename replaces the
        // target.
        out.flush();
        if (!out) {
            // Saved before the removal, which may change errno.
            const int why = errno ? errno : EIO;
            std::error_code ec;
            fs::remove(tmp, ec);
            Fail(kExitUsage, path + ": cannot be written (" + std::strerror(why) + ")");
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        Fail(kExitUsage, path + ": cannot be written (" + ec.message() + ")");
        return false;
    }
    return true;
}

bool WriteTextFile(const std::string& path, const std::string& text) {
    return WriteTextFileBy(path, [&](const host::TextSink& out) { out(text); });
}

}  // namespace cli
