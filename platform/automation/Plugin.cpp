/*
 * Creates objects by class id, from a factory registered in code or else from a plug-in library
 * found by scanning folders. CreateObject, LibraryOf and TypeLibraryOf share Find, which returns
 * the library already known for the class or loads .so files in turn until one provides it. Load
 * checks a library's entry and type information before it publishes the library in the shared
 * tables, and it remembers failures other than a missing file. Where both locks are needed,
 * loadMutex is taken first for the whole scan or load, and tableMutex inside it for short table
 * accesses.
 */
#include "platform/automation/Plugin.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <unordered_map>

namespace ax {

namespace {

// One accepted plug-in. Load builds it only after its checks, so entry and typeLib are not null in
// a published Library.
struct Library {
    std::filesystem::path path;
    const PluginEntry* entry = nullptr;
    const TypeLibInfo* typeLib = nullptr;
};

std::string Hex(int32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(number));
    return buf;
}

// A known number gives text and number, such as "Type mismatch (0x80020005)"; an unknown one such
// as 5 gives "error 0x00000005".
std::string ErrorText(int32_t number) {
    std::string text = DescribeError(number);
    return text.empty() ? "error " + Hex(number) : text + " (" + Hex(number) + ")";
}

// dlsym also searches the library's dependencies; the entry must be the library's own.
bool DefinedIn(void* handle, void* symbol) {
    // Compares the dynamic linker's file name for the handle with that of the object holding the
    // symbol's address. If either lookup fails the answer is false, and Load refuses the library.
    link_map* map = nullptr;
    Dl_info info{};
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || dladdr(symbol, &info) == 0 || !info.dli_fname) {
        return false;
    }
    return std::strcmp(map->l_name, info.dli_fname) == 0;
}

}  // namespace

struct ClassRegistry::Impl {
    // Serialises scanning and loading; recursive because a library's start-up code may register
    // factories or create objects on the loading thread.
    std::recursive_mutex loadMutex;
    // Guards the tables below; never held while foreign code runs.
    std::mutex tableMutex;
    std::unordered_map<Guid, Factory> factories;
    std::map<std::filesystem::path, std::shared_ptr<Library>> loaded;
    // A path stays here for the life of the process, so Load throws the stored failure again
    // instead of retrying the file.
    std::map<std::filesystem::path, Failure> failed;
    std::unordered_map<Guid, std::shared_ptr<Library>> byClass;

    std::shared_ptr<Library> ClassLibrary(const Guid& clsid) {
        std::lock_guard lock(tableMutex);
        auto it = byClass.find(clsid);
        return it == byClass.end() ? nullptr : it->second;
    }

    // The caller must hold loadMutex, because Load itself takes only tableMutex. It returns a
    // library or throws, never null.
    std::shared_ptr<Library> Load(const std::filesystem::path& requested);
    std::shared_ptr<Library> Find(const std::vector<std::filesystem::path>& folders, const Guid& clsid);
};

std::shared_ptr<Library> ClassRegistry::Impl::Load(const std::filesystem::path& requested) {
    std::error_code ec;
    // Links and dots are resolved so that two spellings of one file share one table entry. If that
    // fails, the path is used as given.
    std::filesystem::path path = std::filesystem::weakly_canonical(requested, ec);
    if (ec) path = requested;
    {
        std::lock_guard lock(tableMutex);
        if (auto it = loaded.find(path); it != loaded.end()) return it->second;
        if (auto it = failed.find(path); it != failed.end()) throw it->second;
    }
    // Records the failure and throws it. Control never comes back from a call, so the code after
    // each check can rely on what was checked.
    auto fail = [&](int32_t number, const std::string& why) {
        Failure failure(number, "Cannot load plug-in " + path.string() + ": " + why);
        std::lock_guard lock(tableMutex);
        failed.emplace(path, failure);
        throw failure;
    };
    // Not remembered: the file may still be installed while the program runs.
    if (!std::filesystem::is_regular_file(path, ec)) {
        throw Failure(err::PluginLoadFailed, "Cannot load plug-in " + path.string() + ": no such file");
    }

    // Kept loaded for the life of the process: objects and type information may outlive any owner.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW turns an unresolved function into a failure at this point instead of during a later
    // call into the plug-in.
    if (!handle) {
        const char* why = dlerror();
        fail(err::PluginLoadFailed, why ? why : "dlopen failed");
    }
    void* symbol = dlsym(handle, KX_PLUGIN_ENTRY_SYMBOL);
    if (!symbol || !DefinedIn(handle, symbol)) {
        fail(err::PluginLoadFailed, "not a plug-in (it exports no " KX_PLUGIN_ENTRY_SYMBOL ")");
    }
    auto entryFn = reinterpret_cast<const PluginEntry* (*)()>(symbol);
    const PluginEntry* entry = entryFn();
    if (!entry) fail(err::PluginLoadFailed, KX_PLUGIN_ENTRY_SYMBOL " returned no entry");
    // Only the version may be read before it is known to be one this host understands.
    const int version = entry->layerVersion;
    if (version > kPluginLayerVersion) {
        fail(err::PluginTooNew, "built for plug-in layer version " + std::to_string(version) +
                                    ", newer than this host's " + std::to_string(kPluginLayerVersion));
    }
    if (version < 1) fail(err::PluginLoadFailed, "invalid plug-in layer version " + std::to_string(version));
    if (!entry->TypeLibrary || !entry->CreateInstance) fail(err::PluginLoadFailed, "incomplete plug-in entry");
    const TypeLibInfo* typeLib = nullptr;
    try {
        typeLib = entry->TypeLibrary();
    } catch (...) {
        typeLib = nullptr;
    }
    if (!typeLib) fail(err::PluginLoadFailed, "it gives no type library");
    // The class id is the key of byClass, so a library without one could not be found by class.
    if (typeLib->clsid.IsNull()) fail(err::PluginLoadFailed, "its type library names no class id");

    auto library = std::make_shared<Library>(Library{path, entry, typeLib});
    // Both tables are filled under one lock, so another thread sees the two entries together. If
    // the class already has a library, emplace leaves that entry alone and this library is
    // reachable only by its path.
    std::lock_guard lock(tableMutex);
    loaded.emplace(path, library);
    // The first library found for a class keeps it.
    byClass.emplace(typeLib->clsid, library);
    return library;
}

std::shared_ptr<Library> ClassRegistry::Impl::Find(const std::vector<std::filesystem::path>& folders,
                                                                  const Guid& clsid) {
    std::lock_guard loadLock(loadMutex);
    // Looked up after loadMutex is taken, because another thread may have loaded the library while
    // this one waited.
    if (auto library = ClassLibrary(clsid)) return library;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // A missing or unreadable folder sets ec and ends the loop; the scan then goes on with the
        // next folder.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code typeEc;
            if (it->path().extension() == ".so" && it->is_regular_file(typeEc)) files.push_back(it->path());
        }
        // Directory order is unspecified, so sorting makes the choice between two libraries for
        // one class repeatable.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            try {
                Load(file);
            } catch (const Failure&) {
                // Not every library in a plug-in folder is one of ours; the failure is kept for
                // the message should the class not be found.
            }
            // Asked after each file, so the scan stops at the first provider and opens no further
            // libraries.
            if (auto library = ClassLibrary(clsid)) return library;
        }
    }
    return nullptr;
}

ClassRegistry& ClassRegistry::Instance() {
    // Never destroyed: plug-ins stay loaded and objects may be released during process exit.
    static ClassRegistry* registry = [] {
        auto* r = new ClassRegistry();
        r->mImpl = std::make_shared<Impl>();
        return r;
    }();
    return *registry;
}

void ClassRegistry::RegisterFactory(const Guid& clsid, Factory factory) {
    std::lock_guard lock(mImpl->tableMutex);
    if (factory) {
        mImpl->factories[clsid] = std::move(factory);
    } else {
        mImpl->factories.erase(clsid);
    }
}

std::vector<std::filesystem::path> ClassRegistry::PluginFolders() const {
    std::vector<std::filesystem::path> folders;
    if (const char* env = std::getenv("KX_PLUGIN_PATH"); env && *env) {
        std::string_view rest(env);
        while (!rest.empty()) {
            // "/a::/b" yields /a and /b. With no colon left, find gives npos and substr takes all
            // that remains.
            const size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            // An empty element would mean the current folder: never load code from there by accident.
            if (!part.empty()) folders.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
        // A variable holding only colons yields no folder and falls through to the default ones.
        if (!folders.empty()) return folders;
    }
    std::error_code ec;
    // A program at /opt/x/bin/app gives /opt/x/plugins as the first folder. If the link cannot be
    // read, the list stays empty.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        folders.push_back((exe.parent_path() / ".." / "plugins").lexically_normal());  // the build
        folders.push_back((exe.parent_path() / ".." / "lib" / "ombrel" / "plugins").lexically_normal());  // installed
    }
    return folders;
}

std::optional<std::filesystem::path> ClassRegistry::LibraryOf(const Guid& clsid) {
    if (auto library = mImpl->Find(PluginFolders(), clsid)) return library->path;
    return std::nullopt;
}

// CreateObject can then use the library's class even if the file lies outside the plug-in folders,
// because Find asks byClass before scanning. A class that already has a library keeps it.
const TypeLibInfo& ClassRegistry::LoadLibrary(const std::filesystem::path& path) {
    std::lock_guard loadLock(mImpl->loadMutex);
    return *mImpl->Load(path)->typeLib;
}

// Factories are not consulted: for a class that has both, CreateObject uses the factory while this
// gives the plug-in's type library.
const TypeLibInfo* ClassRegistry::TypeLibraryOf(const Guid& clsid) {
    auto library = mImpl->Find(PluginFolders(), clsid);
    return library ? library->typeLib : nullptr;
}

ObjectPtr ClassRegistry::CreateObject(const Guid& clsid) {
    // Copied under the lock and called after its release, so that a factory can use the registry
    // itself. tableMutex is not recursive and would block it.
    Factory factory;
    {
        std::lock_guard lock(mImpl->tableMutex);
        if (auto it = mImpl->factories.find(clsid); it != mImpl->factories.end()) factory = it->second;
    }
    if (factory) {
        ObjectPtr object = factory();
        if (!object) throw Failure(err::Unexpected, "The factory of class " + clsid.ToString() + " created no object");
        return object;
    }

    const auto folders = PluginFolders();
    auto library = mImpl->Find(folders, clsid);
    if (!library) {
        std::string where;
        for (const auto& f : folders) {
            if (!where.empty()) where += ':';
            where += f.string();
        }
        std::string text = "Class not registered: no factory and no plug-in in " +
                           (where.empty() ? std::string("(no plug-in folder)") : where) + " provides " +
                           clsid.ToString();
        // Libraries refused as too new are named in the message, since one of them may hold the
        // class: Load rejects them before reading their class id.
        std::lock_guard lock(mImpl->tableMutex);
        for (const auto& [path, failure] : mImpl->failed) {
            if (failure.Number() == err::PluginTooNew) text += "; refused: " + failure.Description();
        }
        throw Failure(err::ClassNotRegistered, text);
    }

    int32_t error = 0;
    Object* raw = nullptr;
    try {
        raw = library->entry->CreateInstance(&error);
    } catch (...) {
        raw = nullptr;
        error = err::Unexpected;
    }
    if (!raw) {
        // A plug-in may return null without setting a number; the Failure still carries a nonzero
        // one.
        if (error == 0) error = err::Unexpected;
        throw Failure(error, library->typeLib->className + " " + clsid.ToString() + " could not be created by " +
                                 library->path.filename().string() + ": " + ErrorText(error));
    }
    // The shared pointer takes over the raw object, and its last owner deletes it.
    return ObjectPtr(raw);
}

}  // namespace ax
