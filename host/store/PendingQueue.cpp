/*
 * Keeps a list of pushes in memory and stores it as JSON. Load replaces the list, and Add and
 * Remove change memory alone, so a change lasts only after a Save.
 */
#include "host/store/PendingQueue.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>

#include "host/core/UserConfig.h"

namespace store {

namespace fs = std::filesystem;

fs::path PendingQueue::File() { return host::UserConfig::File().parent_path() / "pending-pushes.json"; }

bool PendingQueue::Load(std::string& error) {
    mItems.clear();
    std::ifstream in(File(), std::ios::binary);
    if (!in) return true;
    std::stringstream ss;
    ss << in.rdbuf();
    try {
        const auto j = nlohmann::json::parse(ss.str());
        if (!j.is_array()) throw std::runtime_error("not a list");
        for (const auto& e : j) mItems.push_back({e.at("file").get<std::string>(), e.at("url").get<std::string>()});
    } catch (const std::exception& e) {
        // Entries ahead of the bad one are already in the list: if the second lacks "url", the
        // first is dropped too, so a failed Load leaves no partial list.
        mItems.clear();
        error = File().string() + " is damaged (" + e.what() + ")";
        return false;
    }
    return true;
}

bool PendingQueue::Save(std::string& error) const {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& p : mItems) j.push_back({{"file", p.file}, {"url", p.url}});
    const fs::path file = File();
    std::error_code ec;
    // The result is not looked at, because a missing directory makes the open below fail, and that
    // is reported.
    fs::create_directories(file.parent_path(), ec);
    const fs::path temp = file.string() + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << j.dump(1) << "\n";
        // Flushed before the test so that a full disk shows in the stream's state. The block
        // closes the file before the rename puts it in place of the old one.
        out.flush();
        if (!out) {
            error = "cannot write " + temp.string();
            return false;
        }
    }
    fs::rename(temp, file, ec);
    if (ec) {
        error = "cannot write " + file.string() + " (" + ec.message() + ")";
        return false;
    }
    return true;
}

void PendingQueue::Add(PendingPush p) {
    if (std::find(mItems.begin(), mItems.end(), p) == mItems.end()) mItems.push_back(std::move(p));
}

void PendingQueue::Remove(const PendingPush& p) { mItems.erase(std::remove(mItems.begin(), mItems.end(), p), mItems.end()); }

}  // namespace store
