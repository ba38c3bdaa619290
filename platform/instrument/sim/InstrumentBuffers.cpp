// The buffer operations of the instrument: message list, setup description and values,
// instrument information, setup and calibration curves handed in.

#include <cmath>

#include "platform/instrument/protocol/JsonRpc.h"
#include "platform/instrument/sim/Instrument.h"
#include "platform/instrument/sim/Messages.h"

namespace drav {

namespace {

// Writes the eight descriptor items in the order in which ApplySetup reads them back; the two have
// to be changed together. The value is not part of it, and callers that need one append it.
void WriteDescriptor(WireBuffer& b, std::string_view key, int32_t dataType, std::string_view caption,
                     std::string_view unit, int32_t controlType, std::string_view outFormat, std::string_view range,
                     std::string_view description) {
    b.push_back(WireItem::Text(std::string(key)));
    b.push_back(WireItem::Long(dataType));
    b.push_back(WireItem::Text(std::string(caption)));
    b.push_back(WireItem::Text(std::string(unit)));
    b.push_back(WireItem::Long(controlType));
    b.push_back(WireItem::Text(std::string(outFormat)));
    b.push_back(WireItem::Text(std::string(range)));
    b.push_back(WireItem::Text(std::string(description)));
}

CallError BadBuffer(std::string what) { return CallError{rpc::code::BadBuffer, std::move(what)}; }

}  // namespace

// The count comes first, then four items for each message, so n messages make 4n + 1 items.
WireBuffer Instrument::MessageList() const {
    WireBuffer b;
    b.push_back(WireItem::Long(static_cast<int32_t>(Messages().size())));
    for (const Message& m : Messages()) {
        b.push_back(WireItem::Text(std::string(kMessageModule)));
        b.push_back(WireItem::Text(std::string(m.key)));
        b.push_back(WireItem::Text(std::string(m.text)));
        b.push_back(WireItem::Flag(m.flag));
    }
    return b;
}

// Describes the properties without their values. CurrentSetup sends those separately, in the same
// order and without keys, so a client can match them only by position.
WireBuffer Instrument::SetupDesc() const {
    WireBuffer b;
    b.push_back(WireItem::Long(static_cast<int32_t>(SetupProperties().size())));
    for (const PropertyDef* p : SetupProperties())
        WriteDescriptor(b, p->key, p->dataType, p->caption, p->unit, p->controlType, p->outFormat, p->rangeText,
                        p->description);
    return b;
}

// One value per property, with neither count nor key; both methods must therefore walk
// SetupProperties in the same order. Any property that is not a text goes out as a double. During
// a move the wavelengths are those of this moment.
WireBuffer Instrument::CurrentSetup() const {
    const double now = mClock.Now();
    WireBuffer b;
    for (const PropertyDef* p : SetupProperties()) {
        if (p->key == "ExWl") b.push_back(WireItem::Double(mEx.At(now)));
        else if (p->key == "EmWl") b.push_back(WireItem::Double(mEm.At(now)));
        else if (p->dataType == dtype::Text) b.push_back(WireItem::Text(Value(p->key).text));
        else b.push_back(WireItem::Double(Value(p->key).number));
    }
    return b;
}

WireBuffer Instrument::InstrumentInfo() const {
    struct Entry {
        std::string_view key, caption, unit, description;
        WireItem value;
        int32_t dataType;
    };
    std::string curves;
    // LoadCurve refuses names with ";", so the joined text can be split again without doubt.
    for (const Curve& c : mCurves) curves += (curves.empty() ? "" : ";") + c.name;
    // The seed is cut to its low 31 bits to fit a non-negative 32-bit item: 2147483653 is shown as
    // 5. The generator itself is given the full seed.
    const std::vector<Entry> entries = {
        {"InstName", "Name", "", "Instrument name", WireItem::Text("Simulated luminescence spectrometer"), dtype::Text},
        {"InstType", "Type", "", "Instrument type", WireItem::Text("DrAV-SIM"), dtype::Text},
        {"InstSerial", "Serial number", "", "Serial number", WireItem::Text("SIM-0001"), dtype::Text},
        {"InstID", "ID", "", "Instrument identifier", WireItem::Text("SIM-0001"), dtype::Text},
        {"InstFirmRev", "FirmRev", "", "Firmware revision", WireItem::Text("1.0.0"), dtype::Text},
        {"InstValidated", "Last validated", "", "Date of the last validation", WireItem::Date(mValidatedSerial), dtype::Date},
        {"Simulation", "Simulation", "", "The instrument is simulated", WireItem::Flag(true), dtype::Boolean},
        {"SampleModel", "Sample", "", "Simulated sample", WireItem::Text(SampleModelName(mOptions.sample)), dtype::Text},
        {"RamanShift", "Raman shift", "cm-1", "Raman shift of the solvent", WireItem::Double(mOptions.ramanShiftCm1), dtype::Double},
        {"Seed", "Noise seed", "", "Seed of the noise generator", WireItem::Long(static_cast<int32_t>(mOptions.seed & 0x7fffffff)), dtype::Long},
        {"SpeedFactor", "Speed", "", "Instrument time runs this many times faster (max: no delays)", WireItem::Text(mOptions.speedText), dtype::Text},
        {"Curves", "Curves", "", "Calibration curves loaded", WireItem::Text(curves), dtype::Text},
    };
    WireBuffer b;
    b.push_back(WireItem::Long(static_cast<int32_t>(entries.size())));
    // Each entry is a descriptor followed by its value, nine items in all, which is also the entry
    // layout that ApplySetup accepts. The 12 entries and the count make 109 items.
    for (const Entry& e : entries) {
        WriteDescriptor(b, e.key, e.dataType, e.caption, e.unit, ctype::Number, "", "", e.description);
        b.push_back(e.value);
    }
    return b;
}

// All or nothing: the whole buffer is read and checked into a list first, and the state changes
// only after the last check has passed. An error in the final entry thus leaves the earlier ones
// without effect.
std::optional<CallError> Instrument::ApplySetup(SessionId session, const WireBuffer& buffer) {
    Update();
    if (!MayChange(session)) return CallError{rpc::code::LockedByOther, "Instrument is locked by another client"};
    struct Change {
        const PropertyDef* prop;
        PropValue value;
    };
    std::vector<Change> changes;
    try {
        WireReader r(buffer);
        const int32_t n = r.ReadLong();
        if (n < 0) return BadBuffer("setup buffer: negative entry count " + std::to_string(n));
        for (int32_t i = 1; i <= n; ++i) {
            const std::string key = r.ReadText();
            // The type stated in the entry decides how its value is read. The other descriptor
            // items are ignored, but they have to be read to reach the value.
            const int32_t dataType = r.ReadLong();
            for (int k = 0; k < 2; ++k) r.ReadText();  // caption, unit
            r.ReadLong();                                // control type
            for (int k = 0; k < 3; ++k) r.ReadText();   // output format, range, description
            // The value, typed by the entry's own data type.
            WireItem value;
            // The value is read even when the key turns out to be unknown, or the reader would be
            // out of step for the next entry. An unknown type ends the call, since there is no
            // telling how to read past it.
            switch (dataType) {
                case dtype::Long: value = WireItem::Long(r.ReadLong()); break;
                case dtype::Double: value = WireItem::Double(r.ReadDouble()); break;
                case dtype::Boolean: value = WireItem::Flag(r.ReadFlag()); break;
                case dtype::Text: value = WireItem::Text(r.ReadText()); break;
                case dtype::Date: value = WireItem::Date(r.ReadDate()); break;
                default:
                    return BadBuffer("setup entry " + std::to_string(i) + " (" + key + "): data type " +
                                     std::to_string(dataType) + " is not one of 1..5");
            }
            const PropertyDef* prop = FindProperty(key);
            // Skipped without an error, so a buffer may carry entries that are not setup
            // properties here.
            if (!prop || prop->group != PropGroup::Setup) continue;  // not a setup key of this instrument
            ValueCheck check;
            if (prop->rangeKind == RangeKind::Choice) {
                if (value.type != WireType::Text)
                    return CallError{rpc::code::BadSetupValue, "Value of " + std::string(prop->key) + " must be a text of " +
                                                                   std::string(prop->rangeText)};
                check = CheckValueText(*prop, value.textValue);
            } else if (value.type == WireType::Long || value.type == WireType::Double) {
                // Long and double both count as numbers, whatever type the property itself has. A
                // number sent as text is accepted as well and goes through the text check; flags
                // and dates are refused.
                check = CheckNumber(*prop, value.type == WireType::Long ? value.longValue : value.doubleValue);
            } else if (value.type == WireType::Text) {
                check = CheckValueText(*prop, value.textValue);
            } else {
                return CallError{rpc::code::BadSetupValue, "Value of " + std::string(prop->key) + " must be a number"};
            }
            // An empty value marks a failed check, and its detail becomes the message. On success
            // the stored value is the one the check returned, not the raw item.
            if (!check.value) return CallError{rpc::code::BadSetupValue, check.detail};
            changes.push_back({prop, std::move(*check.value)});
        }
        // Leftover items mean that count and content disagree, so the buffer is refused even
        // though each entry was readable.
        if (!r.AtEnd()) return BadBuffer("setup buffer: items left after " + std::to_string(n) + " entries");
    } catch (const WireError& e) {
        return BadBuffer(std::string("setup buffer: ") + e.what());
    }
    // Comes after the reading, so a faulty buffer is reported as such even while the instrument is
    // busy. It must come before the changes: a running move would overwrite a wavelength set here
    // when it completes.
    if (Busy()) return CallError{rpc::code::Busy, "Instrument is busy with another command"};
    // Everything checked: apply at once, as a configuration (no motion time).
    const double now = mClock.Now();
    // Applied in buffer order, so the last of several entries for one key wins. Values are stored
    // under the property's own key, not under the spelling in the buffer. Hold puts an axis at its
    // new place without creating an action.
    for (const Change& c : changes) {
        if (c.prop->key == "ExWl") mEx.Hold(now, c.value.number);
        else if (c.prop->key == "EmWl") mEm.Hold(now, c.value.number);
        else mValues[std::string(c.prop->key)] = c.value;
    }
    return std::nullopt;
}

// Needs the right to change but does not ask whether the instrument is busy: the curves are only
// stored, listed and counted, and no reading depends on them.
std::optional<CallError> Instrument::LoadCurve(SessionId session, const WireBuffer& buffer) {
    Update();
    if (!MayChange(session)) return CallError{rpc::code::LockedByOther, "Instrument is locked by another client"};
    Curve curve;
    try {
        WireReader r(buffer);
        curve.name = r.ReadText();
        // The names are listed in the instrument information joined by ";": a name holding one
        // (or a control character) would read as two curves there.
        if (curve.name.empty()) return BadBuffer("curve buffer: the curve has no name");
        // Read as unsigned, so that bytes from 0x80 up, as in UTF-8 names, do not turn negative
        // and pass for control characters.
        for (unsigned char ch : curve.name)
            if (ch == ';' || ch < 0x20 || ch == 0x7f)
                return BadBuffer("curve buffer: a curve name may hold neither \";\" (the Curves list separates names "
                                 "with it) nor control characters");
        const int32_t n = r.ReadLong();
        if (n < 0) return BadBuffer("curve buffer: negative point count " + std::to_string(n));
        // Name and count take two items and each point two more: 3 points need exactly 8. Checked
        // before the reserve, so a large false count cannot claim memory, and computed in size_t
        // because doubling could overflow 32 bits. Zero points are accepted and give an empty
        // curve.
        if (static_cast<size_t>(n) * 2 + 2 != buffer.size())
            return BadBuffer("curve buffer: " + std::to_string(n) + " points need " + std::to_string(2 * static_cast<int64_t>(n) + 2) +
                             " items, found " + std::to_string(buffer.size()));
        curve.points.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const double x = r.ReadDouble();
            const double y = r.ReadDouble();
            // Infinities and NaN are refused here, so stored curves hold finite points only. The
            // message counts points from 1.
            if (!std::isfinite(x) || !std::isfinite(y)) return BadBuffer("curve buffer: point " + std::to_string(i + 1) + " is not finite");
            curve.points.emplace_back(x, y);
        }
    } catch (const WireError& e) {
        return BadBuffer(std::string("curve buffer: ") + e.what());
    }
    // A curve with a matching name is replaced where it stands, so the order of the list stays the
    // same and the name appears once. This happens only after the whole buffer was read, so a bad
    // one leaves the old curve intact.
    for (Curve& c : mCurves) {
        if (KeyEquals(c.name, curve.name)) {
            c = std::move(curve);
            return std::nullopt;
        }
    }
    mCurves.push_back(std::move(curve));
    return std::nullopt;
}

}  // namespace drav
