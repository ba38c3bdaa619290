#include "host/cli/Common.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/cli/Commands.h"
#include "host/core/HostPaths.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"

namespace fs = std::filesystem;

namespace cli {

int Fail(int status, const std::string& message) {
    std::fprintf(stderr, "ombrel: %s\n", message.c_str());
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
        known += (known.empty() ? "" : ", ") + l;
    }
    Fail(kExitUsage, "--lang " + code + ": no such language (there are " + (known.empty() ? "none" : known) + ")");
    return false;
}

std::string ErrorText(int32_t number) { return kx::ErrorService::Instance().ErrorText(number); }

kx::InstInfoPtr LoadInstrument(const std::string& file) {
    fs::path path = file;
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
        return kx::InstInfo::LoadFromFile(path);
    } catch (const ax::Failure& f) {
        Fail(kExitUsage, f.Description());
        return nullptr;
    }
}

std::optional<std::string> ReadTextFile(const std::string& path, const std::string& what) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) {
        Fail(kExitUsage, what + " " + path + ": no such file");
        return std::nullopt;
    }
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

bool WriteTextFileBy(const std::string& path, const std::function<void(const host::TextSink&)>& produce) {
    if (path == "-") {
        produce([](std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stdout); });
        std::fflush(stdout);
        return true;
    }
    const fs::path target = path;
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        try {
            produce([&](std::string_view piece) { out.write(piece.data(), static_cast<std::streamsize>(piece.size())); });
        } catch (...) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            throw;
        }
        out.flush();
        if (!out) {
            std::error_code ec;
            fs::remove(tmp, ec);
            Fail(kExitUsage, path + ": cannot be written");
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
