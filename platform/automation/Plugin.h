#pragma once
// The C entry point every plug-in library exports, and the class registry that maps a class id
// to a factory: in-process plug-ins found in the plug-in folder, and factories registered in code
// (out-of-process classes such as the instrument server's).

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/Dispatch.h"
#include "platform/automation/Failure.h"

namespace ax {

// Version of the plug-in layer; a host refuses a plug-in built for a newer one.
constexpr int kPluginLayerVersion = 1;

struct PluginEntry {
    int layerVersion;                    // kPluginLayerVersion the plug-in was built with
    const TypeLibInfo* (*TypeLibrary)();  // never null
    // Creates the class; returns nullptr and sets *error on failure (exceptions never cross).
    Object* (*CreateInstance)(int32_t* error);
};

}  // namespace ax

// Exported by each plug-in library: returns its entry.
extern "C" const ax::PluginEntry* kx_plugin_entry();
#define KX_PLUGIN_ENTRY_SYMBOL "kx_plugin_entry"

namespace ax::detail {

inline const TypeLibInfo* TypeLibPtr(const TypeLibInfo* info) { return info; }
inline const TypeLibInfo* TypeLibPtr(const TypeLibInfo& info) { return &info; }

// Runs a plug-in's factory so that no exception leaves the library.
template <class Fn>
Object* GuardedCreate(Fn&& create, int32_t* error) noexcept {
    int32_t number = 0;
    Object* object = nullptr;
    try {
        std::unique_ptr<Object> created(create());
        object = created.release();
        if (!object) number = err::Unexpected;
    } catch (const Failure& f) {
        number = f.Number() != 0 ? f.Number() : err::Unexpected;
    } catch (...) {
        number = err::Unexpected;
    }
    if (error) *error = number;
    return object;
}

}  // namespace ax::detail

// One line per plug-in library, at namespace scope:
//   KX_DEFINE_PLUGIN(MyTypeLibrary, CreateMyControl)
// MyTypeLibrary() returns the type library (pointer or reference to static storage);
// CreateMyControl() returns a new object (raw `new` pointer or std::unique_ptr). The host owns the
// object through a shared_ptr<Object> made from that pointer.
#define KX_DEFINE_PLUGIN(typeLibFn, createFn)                                                      \
    extern "C" __attribute__((visibility("default"))) const ax::PluginEntry* kx_plugin_entry() {   \
        static const ax::PluginEntry entry{                                                        \
            ax::kPluginLayerVersion,                                                               \
            []() noexcept -> const ax::TypeLibInfo* {                                              \
                try {                                                                              \
                    return ax::detail::TypeLibPtr(typeLibFn());                                    \
                } catch (...) {                                                                    \
                    return nullptr;                                                                \
                }                                                                                  \
            },                                                                                     \
            [](int32_t* error) noexcept -> ax::Object* {                                           \
                return ax::detail::GuardedCreate([] { return createFn(); }, error);                \
            }};                                                                                    \
        return &entry;                                                                             \
    }

namespace ax {

class ClassRegistry {
public:
    using Factory = std::function<ObjectPtr()>;

    static ClassRegistry& Instance();  // per process

    // A factory registered in code takes precedence over plug-in libraries; an empty factory
    // removes the registration.
    void RegisterFactory(const Guid& clsid, Factory factory);

    // Folder of plug-in libraries: $KX_PLUGIN_PATH (':'-separated), else ../plugins beside the
    // running program (the build) and ../lib/ombrel/plugins (installed).
    std::vector<std::filesystem::path> PluginFolders() const;

    // The library that provides the class, found by scanning the plug-in folders.
    std::optional<std::filesystem::path> LibraryOf(const Guid& clsid);

    // Loads a plug-in library (or returns the one already loaded) and reads its type library;
    // throws Failure(PluginLoadFailed / PluginTooNew).
    const TypeLibInfo& LoadLibrary(const std::filesystem::path& path);

    // Type library of the plug-in that provides the class; nullptr when none does (code factories
    // carry no type library).
    const TypeLibInfo* TypeLibraryOf(const Guid& clsid);

    // Creates an object by class id; Failure(ClassNotRegistered) when no factory or library has it,
    // the plug-in's own error number when its CreateInstance fails.
    ObjectPtr CreateObject(const Guid& clsid);

private:
    ClassRegistry() = default;
    struct Impl;
    std::shared_ptr<Impl> mImpl;
};

inline ObjectPtr CreateObject(const Guid& clsid) { return ClassRegistry::Instance().CreateObject(clsid); }

}  // namespace ax
