#pragma once
// A transfer buffer on the wire: a JSON array of typed items {"type": ..., "value": ...}, read
// back in the order they were written. Kept free of the framework so that the server, the client
// and any other program can share it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace drav {

enum class WireType { Long, Double, Text, Flag, Date };

const char* WireTypeName(WireType type);

struct WireItem {
    WireType type = WireType::Long;
    int32_t longValue = 0;
    double doubleValue = 0.0;  // also the date: days since 1899-12-30, fraction = time of day
    std::string textValue;
    bool flagValue = false;

    static WireItem Long(int32_t v);
    static WireItem Double(double v);
    static WireItem Text(std::string v);
    static WireItem Flag(bool v);
    static WireItem Date(double serial);
    bool operator==(const WireItem&) const = default;
};

using WireBuffer = std::vector<WireItem>;

// Malformed buffer or an item that does not convert; the message names the item.
class WireError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

nlohmann::json BufferToJson(const WireBuffer& buffer);
WireBuffer BufferFromJson(const nlohmann::json& json);  // throws WireError

// Dates travel as ISO 8601 text ("2026-12-18T14:16:23", milliseconds added when not whole).
std::string DateSerialToIso(double serial);
bool IsoToDateSerial(std::string_view text, double& serial);

// Reads a buffer in order; each read converts the next item where that loses nothing (a long
// read as a double, an integral double read as a long) and throws WireError otherwise.
class WireReader {
public:
    explicit WireReader(const WireBuffer& buffer) : mBuffer(buffer) {}
    int32_t ReadLong();
    double ReadDouble();
    std::string ReadText();
    bool ReadFlag();
    double ReadDate();
    bool AtEnd() const { return mPos >= mBuffer.size(); }
    size_t Position() const { return mPos; }  // items read so far

private:
    const WireItem& Next(const char* wanted);
    [[noreturn]] void Mismatch(const WireItem& item, const char* wanted) const;
    const WireBuffer& mBuffer;
    size_t mPos = 0;
};

}  // namespace drav
