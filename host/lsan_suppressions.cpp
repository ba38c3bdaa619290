// Under LeakSanitizer: the system font library keeps a cache for the life of the process, and on
// an X display Qt's platform plugin keeps its session-bus connection (libdbus) as long; neither
// is a leak of the hosts. Linked into the hosts and their tests in sanitizer builds only.
extern "C" __attribute__((used, visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
