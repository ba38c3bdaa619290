// kx-typeinfo: prints the type information of a plug-in library, found by path or by class id.

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/automation/Failure.h"
#include "platform/automation/Plugin.h"

namespace {

// CLI11 prints this as the help text. The record layout and exit statuses it promises are produced
// by Print and main, so a change in either place has to be matched here.
constexpr const char* kDescription =
    "Prints the type information of a plug-in library.\n"
    "\n"
    "TARGET is the path of a plug-in library (.so) or a class id such as\n"
    "{B88595E6-8A2B-4A0D-9134-D80B4E9E4E02}; a class id is looked up in the plug-in folders\n"
    "($KX_PLUGIN_PATH, ':'-separated, else ../plugins beside this program).\n"
    "\n"
    "Output, one record per line, fields separated by a tab:\n"
    "  typelib    NAME  GUID\n"
    "  class      NAME  GUID\n"
    "  interface  NAME  GUID\n"
    "  events     NAME  GUID\n"
    "  member     NAME  DISPID  method|propget  ARGUMENTS   (interface order)\n"
    "  event      NAME  DISPID  ARGUMENTS                   (interface order)\n"
    "DISPIDs of members and events alike are printed as 0x%08X (event 1 is 0x00000001).\n"
    "ARGUMENTS reads \"pName Type, pOther Type (in/out)\", or \"none\".\n"
    "\n"
    "Exit status: 0 on success, 2 for a bad argument, a library that is not a plug-in,\n"
    "a plug-in built for a newer plug-in layer, or a class id that no plug-in provides.";

// The cast to unsigned makes a negative DISPID print as its two's complement bits: 1 gives
// 0x00000001 and -4 gives 0xFFFFFFFC. The result is ten characters plus the terminator, which fits
// the buffer.
std::string Hex(int32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<uint32_t>(v));
    return buf;
}

// An empty list becomes the word "none", so the last field is never blank and a reader splitting
// on tabs finds the same number of fields in each record of a kind.
std::string Arguments(const std::vector<ax::ArgInfo>& args) {
    return args.empty() ? std::string("none") : ax::DescribeArgs(args);
}

void Print(const ax::TypeLibInfo& lib) {
    std::cout << "typelib\t" << lib.name << '\t' << lib.libid.ToString() << '\n';
    std::cout << "class\t" << lib.className << '\t' << lib.clsid.ToString() << '\n';
    std::cout << "interface\t" << lib.defaultInterface.name << '\t' << lib.defaultInterface.iid.ToString() << '\n';
    std::cout << "events\t" << lib.eventInterface.name << '\t' << lib.eventInterface.iid.ToString() << '\n';
    for (const auto& m : lib.defaultInterface.members) {
        // A member record has five fields with its tag, an event record four, because events carry
        // no method or propget field. Any kind other than PropertyGet is printed as "method".
        std::cout << "member\t" << m.name << '\t' << Hex(m.dispid) << '\t'
                  << (m.kind == ax::MemberKind::PropertyGet ? "propget" : "method") << '\t' << Arguments(m.args)
                  << '\n';
    }
    for (const auto& e : lib.eventInterface.members) {
        std::cout << "event\t" << e.name << '\t' << Hex(e.dispid) << '\t' << Arguments(e.args) << '\n';
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{kDescription, "kx-typeinfo"};
    std::string target;
    app.add_option("TARGET", target, "plug-in library path or class id")->required();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The parser also throws for a help request. exit() prints the help or the error and
        // returns 0 only for the former; its other codes are folded into the documented status 2.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : 2;
    }

    try {
        auto& registry = ax::ClassRegistry::Instance();
        std::error_code ec;
        // With the error_code overload a path that cannot be examined yields false instead of
        // throwing, so the text is then tried as a class id. An existing path wins even if its
        // name reads as a class id.
        const bool isFile = std::filesystem::exists(target, ec);
        if (!isFile) {
            if (auto clsid = ax::Guid::TryParse(target)) {
                // A null result means no plug-in has the class; it is reported on the error
                // stream, which keeps standard output to records only.
                const ax::TypeLibInfo* lib = registry.TypeLibraryOf(*clsid);
                if (!lib) {
                    std::cerr << "kx-typeinfo: no plug-in provides class " << clsid->ToString() << '\n';
                    return 2;
                }
                Print(*lib);
                return 0;
            }
            std::cerr << "kx-typeinfo: \"" << target << "\" is neither an existing file nor a class id\n";
            return 2;
        }
        Print(registry.LoadLibrary(target));
        return 0;
    } catch (const ax::Failure& f) {
        std::cerr << "kx-typeinfo: " << f.Description() << '\n';
        return 2;
    }
}
