// Linked into every test program: points tests at this build's plug-ins and programs and at the
// offscreen Qt platform, unless the caller's environment says otherwise, and keeps the user's own
// configuration (~/.config/ombrel) out of the tests.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("KX_PLUGIN_PATH", KX_TESTENV_PLUGIN_DIR, 0);
        setenv("KX_BIN_DIR", KX_TESTENV_BIN_DIR, 0);
        // A folder that holds no configuration: every test starts from the defaults.
        setenv("XDG_CONFIG_HOME", "/nonexistent/ombrel-tests-config", 1);
    }
} const testEnvironment;
}  // namespace
