#pragma once
// TransferBuffer: a sequential buffer of typed values exchanged with the instrument server.
// Values are read back in the order they were written; Rewind starts reading from the first.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/framework/Types.h"

namespace kx {

class TransferBuffer : public ax::Object {
public:
    struct Item {
        int32_t dataType;  // DataType::Long, Double, Text, Boolean (flag) or Date
        Variant value;
    };

    void Clear() { mItems.clear(); mReadPos = 0; }
    void Rewind() { mReadPos = 0; }

    void WriteLong(int32_t v) { Push(DataType::Long, v); }
    void WriteDouble(double v) { Push(DataType::Double, v); }
    void WriteText(std::string v) { Push(DataType::Text, std::move(v)); }
    void WriteFlag(bool v) { Push(DataType::Boolean, v); }
    void WriteDate(ax::Date v) { Push(DataType::Date, v); }
    void WriteValue(const Variant& v, int32_t dataType);  // converts to dataType

    // Each read converts the next item; Failure when the buffer is exhausted or the item does not
    // convert to the type asked for.
    int32_t ReadLong();
    double ReadDouble();
    std::string ReadText();
    bool ReadFlag();
    ax::Date ReadDate();
    Variant ReadValue(int32_t dataType);

    const std::vector<Item>& Items() const { return mItems; }
    std::vector<Item>& Items() { return mItems; }
    size_t ReadPosition() const { return mReadPos; }

private:
    void Push(int32_t dataType, Variant v);
    const Item& Next();
    std::vector<Item> mItems;
    size_t mReadPos = 0;
};
using TransferBufferPtr = std::shared_ptr<TransferBuffer>;

}  // namespace kx
