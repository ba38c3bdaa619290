// Linked into every test program: points tests at this build's plug-ins and programs and at the
// offscreen Qt platform, unless the caller's environment says otherwise.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("KX_PLUGIN_PATH", KX_TESTENV_PLUGIN_DIR, 0);
        setenv("KX_BIN_DIR", KX_TESTENV_BIN_DIR, 0);
    }
} const testEnvironment;
}  // namespace
