#pragma once
// The strict command parser: a pure function from a command text to a parsed command or to the
// error the instrument answers. It checks the form, the key and the value (range or choice list);
// the instrument's state (lock, busy, prepared scan) is checked later by the instrument.

#include <string>
#include <string_view>
#include <variant>

#include "platform/instrument/sim/Properties.h"

namespace drav {

enum class Verb { Set, Get, SetM, SetS, EnablePhos, EnableScan, EnableTD, RunScan };

struct ParsedCommand {
    Verb verb = Verb::Get;
    const PropertyDef* prop = nullptr;  // Set, Get, SetS
    PropValue value;                    // Set, SetS
    double exNm = 0, emNm = 0;          // SetM
};

struct ParseError {
    std::string_view key;  // a message key of the server's list
    std::string detail;    // names what was wrong
};

using ParseResult = std::variant<ParsedCommand, ParseError>;

constexpr size_t kMaxCommandLength = 4096;

// Command words, keys and choice values compare without regard to letter case; the spacing is
// exact: one space after the command word and none anywhere else.
ParseResult ParseCommand(std::string_view text);

}  // namespace drav
