// An ordinary shared library that happens to lie in a plug-in folder.

extern "C" __attribute__((visibility("default"))) int not_a_plugin_answer() { return 42; }
