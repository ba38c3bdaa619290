#pragma once
// The pushes that could not reach the store: a small JSON file beside the user's configuration
// ($XDG_CONFIG_HOME/ombrel/pending-pushes.json), a list of {"file", "url"} with absolute file
// names. Addresses never hold a password (the store refuses those), so the file holds none.
#include <filesystem>
#include <string>
#include <vector>

namespace store {

struct PendingPush {
    std::string file, url;
    bool operator==(const PendingPush&) const = default;
};

class PendingQueue {
public:
    static std::filesystem::path File();
    // False with the reason when the file is damaged or cannot be read (a missing file is empty).
    bool Load(std::string& error);
    // Atomically; false with the system's reason.
    bool Save(std::string& error) const;
    void Add(PendingPush p);  // once
    void Remove(const PendingPush& p);
    const std::vector<PendingPush>& Items() const { return mItems; }

private:
    std::vector<PendingPush> mItems;
};

}  // namespace store
