/*
 * Turns one line of command text into a ParsedCommand or a ParseError with a message key and a
 * detail text. ParseCommand checks the text as a whole, splits off the command word and hands the
 * set commands to helpers that split key from value and check them against the property
 * definitions. Nothing is executed here and no state is kept between calls. The first failed check
 * decides the error, so the order of the checks is part of the behaviour.
 */
#include "platform/instrument/sim/CommandParser.h"

#include "platform/instrument/sim/Messages.h"

namespace drav {

namespace {

ParseError Error(std::string_view key, std::string detail) { return ParseError{key, std::move(detail)}; }

std::string Quoted(std::string_view t) {
    std::string s;
    s.reserve(t.size() + 2);
    s.push_back('"');
    s.append(t);
    s.push_back('"');
    return s;
}

bool HasSpace(std::string_view t) { return t.find(' ') != std::string_view::npos; }

// "key=value" with exactly one "=", both sides non-empty and without spaces.
bool SplitAssignment(std::string_view rest, std::string_view& key, std::string_view& value) {
    const size_t eq = rest.find('=');
    // A second "=" is refused, so "a=b=c" fails instead of giving the value "b=c".
    if (eq == std::string_view::npos || rest.find('=', eq + 1) != std::string_view::npos) return false;
    key = rest.substr(0, eq);
    value = rest.substr(eq + 1);
    return !key.empty() && !value.empty() && !HasSpace(rest);
}

ParseResult ParseSetLike(Verb verb, std::string_view word, std::string_view rest, std::string_view original) {
    std::string_view key, value;
    if (!SplitAssignment(rest, key, value))
        return Error(msg::Malformed, Quoted(original) + " is not of the form " + std::string(word) + " key=value");
    const PropertyDef* prop = FindProperty(key);
    if (!prop) return Error(msg::UnknownKey, Quoted(key) + " is not an instrument property");
    // Tested before readOnly, so SetS on any other known property reports UnknownKey even if that
    // property is read-only.
    if (verb == Verb::SetS && !KeyEquals(prop->key, "PhosDelay"))
        return Error(msg::UnknownKey, "SetS sets only PhosDelay, not " + std::string(prop->key));
    if (prop->readOnly) return Error(msg::ReadOnly, std::string(prop->key) + " can only be read");
    ValueCheck check = CheckValueText(*prop, value);
    // The error key and detail are used only when the value is absent.
    if (!check.value) return Error(check.errorKey, std::move(check.detail));
    ParsedCommand c;
    c.verb = verb;
    c.prop = prop;
    c.value = std::move(*check.value);
    return c;
}

ParseResult ParseSetM(std::string_view rest, std::string_view original) {
    std::string_view key, value;
    if (!SplitAssignment(rest, key, value))
        return Error(msg::Malformed, Quoted(original) + " is not of the form SetM Wl=excitation;emission");
    if (!KeyEquals(key, "Wl")) return Error(msg::UnknownKey, "SetM sets only Wl, not " + Quoted(key));
    // For "350;450" semi is 3, giving "350" and "450". The last two tests refuse an empty side: in
    // "350;" semi + 1 equals the size, 4.
    const size_t semi = value.find(';');
    if (semi == std::string_view::npos || value.find(';', semi + 1) != std::string_view::npos || semi == 0 ||
        semi + 1 == value.size())
        return Error(msg::Malformed, Quoted(original) + " is not of the form SetM Wl=excitation;emission");
    // Both pointers are dereferenced unchecked, so the property definitions must keep these two
    // keys.
    const PropertyDef* ex = FindProperty("ExWl");
    const PropertyDef* em = FindProperty("EmWl");
    // Excitation is checked first; if both wavelengths are bad, only its error is reported.
    ValueCheck exCheck = CheckValueText(*ex, value.substr(0, semi));
    if (!exCheck.value) return Error(exCheck.errorKey, std::move(exCheck.detail));
    ValueCheck emCheck = CheckValueText(*em, value.substr(semi + 1));
    if (!emCheck.value) return Error(emCheck.errorKey, std::move(emCheck.detail));
    ParsedCommand c;
    c.verb = Verb::SetM;
    c.exNm = exCheck.value->number;
    c.emNm = emCheck.value->number;
    return c;
}

}  // namespace

ParseResult ParseCommand(std::string_view text) {
    if (text.empty()) return Error(msg::Malformed, "the command is empty");
    if (text.size() > kMaxCommandLength)
        return Error(msg::Malformed, "the command is longer than " + std::to_string(kMaxCommandLength) + " characters");
    // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and
    // count as below 0x20. As it stands they pass, while a tab (0x09) is refused.
    for (unsigned char ch : text)
        if (ch < 0x20 || ch == 0x7F) return Error(msg::Malformed, "the command contains a control character");

    const size_t sp = text.find(' ');
    // Without a space sp is npos, and substr then takes the whole text as the word.
    const std::string_view word = text.substr(0, sp);
    const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : text.substr(sp + 1);
    const bool known = KeyEquals(word, "Set") || KeyEquals(word, "Get") || KeyEquals(word, "SetM") ||
                       KeyEquals(word, "SetS") || KeyEquals(word, "Enable") || KeyEquals(word, "Run");
    // Decided before the argument is looked at: "Foo" alone is an UnknownCommand, "Get" alone is
    // Malformed. A leading space makes the word empty and so ends here too.
    if (!known) return Error(msg::UnknownCommand, Quoted(word) + " is not an instrument command");
    // Two spaces after the word leave a space at the front of rest, and a trailing space leaves
    // one at its back; both are refused, not trimmed.
    if (sp == std::string_view::npos || rest.empty() || rest.front() == ' ' || rest.back() == ' ')
        return Error(msg::Malformed, Quoted(text) + ": the command word is followed by one space and its argument");

    if (KeyEquals(word, "Set")) return ParseSetLike(Verb::Set, "Set", rest, text);
    if (KeyEquals(word, "SetS")) return ParseSetLike(Verb::SetS, "SetS", rest, text);
    if (KeyEquals(word, "SetM")) return ParseSetM(rest, text);
    if (KeyEquals(word, "Get")) {
        // Refusing "=" here reports "Get ExWl=350" as a malformed command rather than as an
        // unknown property.
        if (HasSpace(rest) || rest.find('=') != std::string_view::npos)
            return Error(msg::Malformed, Quoted(text) + " is not of the form Get key");
        const PropertyDef* prop = FindProperty(rest);
        if (!prop) return Error(msg::UnknownKey, Quoted(rest) + " is not an instrument property");
        ParsedCommand c;
        c.verb = Verb::Get;
        c.prop = prop;
        return c;
    }
    // Only Enable and Run get this far, and both take a single word.
    if (HasSpace(rest)) return Error(msg::Malformed, Quoted(text) + " has more than one argument");
    ParsedCommand c;
    if (KeyEquals(word, "Enable")) {
        if (KeyEquals(rest, "Phos")) c.verb = Verb::EnablePhos;
        else if (KeyEquals(rest, "Scan")) c.verb = Verb::EnableScan;
        else if (KeyEquals(rest, "TD")) c.verb = Verb::EnableTD;
        else return Error(msg::UnknownCommand, "Enable takes Phos, Scan or TD, not " + Quoted(rest));
        return c;
    }
    // The word must be Run by now, because the other known words have all returned above; a new
    // command word needs its own branch before this line.
    if (!KeyEquals(rest, "Scan")) return Error(msg::UnknownCommand, "Run takes Scan, not " + Quoted(rest));
    c.verb = Verb::RunScan;
    return c;
}

}  // namespace drav
