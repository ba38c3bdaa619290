#pragma once
// A failure of the shared store or of a file on its way there; the text never holds a password.
#include <stdexcept>
#include <string>

namespace store {

struct StoreError : std::runtime_error {
    // unreachable: the server could not be reached (or went away): worth trying again later.
    explicit StoreError(const std::string& what, bool unreachable = false)
        : std::runtime_error(what), mUnreachable(unreachable) {}
    bool Unreachable() const { return mUnreachable; }

private:
    bool mUnreachable;
};

}  // namespace store
