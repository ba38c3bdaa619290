// A plug-in that claims a newer plug-in layer. A host must refuse it after reading the version
// alone, so every other entry aborts the process.

#include <cstdlib>

#include "platform/automation/Plugin.h"

namespace {

const ax::TypeLibInfo* Library() { std::abort(); }
ax::Object* Create(int32_t*) { std::abort(); }

const ax::PluginEntry kEntry{ax::kPluginLayerVersion + 1, &Library, &Create};

}  // namespace

extern "C" __attribute__((visibility("default"))) const ax::PluginEntry* kx_plugin_entry() { return &kEntry; }
