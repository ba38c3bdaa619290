/*
 * Holds the table of message keys with their default texts and builds error strings from those
 * keys. ErrorText checks its key through IsRegisteredKey, which searches the same list that
 * Messages hands out, so a key added to msg also needs a row here before it can be used in an
 * error.
 */
#include "platform/instrument/sim/Messages.h"

#include <cassert>

namespace drav {

const std::vector<Message>& Messages() {
    // Built on the first call and then shared by reference. The rows are views of string
    // constants, so they stay valid for the whole run.
    static const std::vector<Message> list = {
        {msg::Running, "Instrument command is still running", false},
        {msg::EndOfData, "The scan has ended and all its data have been read", false},
        {msg::Stopped, "Instrument command was stopped", true},
        {msg::Offline, "Instrument is offline", true},
        {msg::Locked, "Instrument is locked by another client", true},
        {msg::Busy, "Instrument is busy with another command", true},
        {msg::Malformed, "Instrument command is malformed", true},
        {msg::UnknownCommand, "Unknown instrument command", true},
        {msg::UnknownKey, "Unknown instrument property", true},
        {msg::ReadOnly, "Instrument property can only be read", true},
        {msg::BadValue, "Value is not valid for this instrument property", true},
        {msg::OutOfRange, "Value is outside the range of this instrument property", true},
        {msg::ScanIncomplete, "Scan cannot be enabled: type, start, end, interval and speed must all be set", true},
        {msg::ScanInvalid, "Scan cannot be enabled: start, end and interval do not form a scan", true},
        {msg::ScanNotEnabled, "No scan is prepared: send \"Enable Scan\" first", true},
        {msg::ScanOutOfRange, "Scan would move a monochromator outside its wavelength range", true},
        {msg::NoScan, "No scan has been run", true},
        {msg::TDIncomplete, "Time drive cannot be enabled: type, start, end, interval and response must all be set", true},
        {msg::TDInvalid, "Time drive cannot be enabled: start, end and interval do not form a time drive", true},
        {msg::NoCommand, "No instrument command has been started", true},
        {msg::Internal, "Instrument server failed inside the command", true},
    };
    return list;
}

bool IsRegisteredKey(std::string_view key) {
    // The comparison is exact: "Busy" is found, "busy" is not.
    for (const Message& m : Messages())
        if (m.key == key) return true;
    return false;
}

std::string ErrorText(std::string_view key) {
    // With NDEBUG defined this check disappears and the text is built for whatever key is given.
    // For msg::Busy the result is "DrAV:Busy".
    assert(IsRegisteredKey(key));
    std::string s(kMessageModule);
    s += ':';
    s += key;
    return s;
}

}  // namespace drav
