// The server's strict command parser on any text: it never crashes, every refusal carries one of
// the server's registered messages, and what it accepts is a command the instrument can carry out.

#include <cctype>
#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "platform/instrument/sim/CommandParser.h"
#include "platform/instrument/sim/Messages.h"

namespace kxfuzz {

namespace {

constexpr std::string_view kTarget = "command_parser";

// Checks the parsed result against the property's own definition, so a new range kind or verb is
// covered only once it gets a case here.
void CheckAccepted(std::string_view text, const drav::ParsedCommand& c) {
    using drav::Verb;
    auto fail = [&](const std::string& what) { Fail(kTarget, std::string(text) + ": " + what); };
    if (text.size() > drav::kMaxCommandLength) fail("a command over the length limit was accepted");
    switch (c.verb) {
        case Verb::Set:
        case Verb::SetS: {
            if (!c.prop) fail("accepted without a property");
            if (c.prop->readOnly) fail("a read-only property was accepted for setting");
            const drav::PropertyDef& p = *c.prop;
            if (p.rangeKind == drav::RangeKind::Choice) {
                bool listed = false;
                // The comparison is exact, so a listed word in different letter case fails, as
                // does a number given for a choice.
                for (auto choice : p.choices) listed = listed || (c.value.isText && c.value.text == choice);
                if (!listed) fail("a choice value outside the list, or not in the list's spelling");
            } else if (!c.value.isText) {
                const double v = c.value.number;
                // This has to be tested apart from the range: NaN compares false with both limits
                // and would pass the interval check.
                if (!std::isfinite(v)) fail("a number that is not finite");
                if (p.rangeKind == drav::RangeKind::Interval && (v < p.lo || v > p.hi)) fail("a number outside the range");
                if (p.rangeKind == drav::RangeKind::Positive && !(v > 0)) fail("a number that is not positive");
                // Rounding must leave the value unchanged: 3.0 passes, while 2.5 rounds to 2 and
                // fails.
                if (p.dataType == drav::dtype::Long && std::nearbyint(v) != v) fail("a fraction for a whole number");
            }
            break;
        }
        case Verb::Get:
            if (!c.prop) fail("Get accepted without a property");
            break;
        case Verb::SetM:
            // The limits themselves are allowed, so 200 and 800 pass and 199.9 fails. Written as a
            // negated condition, the test also catches NaN.
            if (!(c.exNm >= 200 && c.exNm <= 800 && c.emNm >= 200 && c.emNm <= 800))
                fail("SetM accepted wavelengths outside [200;800]");
            break;
        default: break;
    }
}

}  // namespace

int FuzzCommandParser(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const drav::ParseResult result = drav::ParseCommand(text);
    // A refusal ends the run here, once its key and detail are checked; only accepted commands go
    // on to the second parse.
    if (const auto* e = std::get_if<drav::ParseError>(&result)) {
        if (!drav::IsRegisteredKey(e->key)) Fail(kTarget, "refused with an unregistered message key");
        if (e->detail.empty()) Fail(kTarget, "refused without saying why");
        return 0;
    }
    const auto& accepted = std::get<drav::ParsedCommand>(result);
    CheckAccepted(text, accepted);

    // The command word compares without regard to letter case.
    std::string flipped(text);
    for (char& ch : flipped) {
        // Only the first word is flipped, so "Get X" becomes "gET X". The rest must stay as it is,
        // because choice values are matched by exact spelling.
        if (ch == ' ') break;
        // The character functions are undefined for negative values, which bytes above 127 can be
        // in a plain char.
        const auto u = static_cast<unsigned char>(ch);
        ch = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    const drav::ParseResult again = drav::ParseCommand(flipped);
    const auto* same = std::get_if<drav::ParsedCommand>(&again);
    // Both parses must agree on verb, property and value; a refusal of the flipped text fails as
    // well.
    if (!same || same->verb != accepted.verb || same->prop != accepted.prop || !(same->value == accepted.value))
        Fail(kTarget, std::string(text) + " | " + flipped + ": the same command but for the case of its word parses differently");
    return 0;
}

}  // namespace kxfuzz

// Stands outside the namespace because the macro adds kxfuzz:: itself; in a replay build it
// expands to nothing.
KX_FUZZ_ENTRY(FuzzCommandParser)
