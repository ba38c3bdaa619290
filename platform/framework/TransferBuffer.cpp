/*
 * Stores values in sequence, each with a data type, and reads them back with conversion to the
 * type the reader asks for. Writes append at the end through Push, while reads share one position
 * that advances after a successful conversion. The stored data type is not compared on reading;
 * what matters is whether the value converts.
 */
#include "platform/framework/TransferBuffer.h"

#include "platform/framework/Internal.h"

namespace kx {

namespace {
Variant Convert(const Variant& v, int32_t dataType) {
    switch (dataType) {
        case DataType::Long: return v.ToI4();
        case DataType::Double: return v.ToDouble();
        case DataType::Text: return v.ToText();
        case DataType::Boolean: return v.ToBool();
        case DataType::Date: return v.ToDate();
        // Empty and unknown types pass the value through unchanged.
        default: return v;
    }
}

int32_t TypeOf(const Variant& v) {
    switch (v.Type()) {
        case ax::VarType::Bool: return DataType::Boolean;
        case ax::VarType::I2:
        case ax::VarType::I4: return DataType::Long;
        case ax::VarType::Double: return DataType::Double;
        case ax::VarType::Text: return DataType::Text;
        case ax::VarType::Date: return DataType::Date;
        default: return DataType::Empty;
    }
}
}  // namespace

void TransferBuffer::Push(int32_t dataType, Variant v) {
    Item& item = mItems.emplace_back();
    item.dataType = dataType;
    item.value = std::move(v);
}

void TransferBuffer::WriteValue(const Variant& v, int32_t dataType) {
    // Empty means that the caller does not fix a type: the value is stored as it is and labelled
    // with its own type, so a 16-bit integer is labelled Long.
    if (dataType == DataType::Empty) {
        Push(TypeOf(v), v);
        return;
    }
    Push(dataType, Convert(v, dataType));
}

const TransferBuffer::Item& TransferBuffer::Next() {
    // Positions in the message count from 1: with 3 values written and all of them read, the next
    // read reports value 4 asked, 3 written.
    if (mReadPos >= mItems.size())
        ErrorService::Instance().Raise("Framework", "BufferEnd",
                                       "value " + std::to_string(mReadPos + 1) + " asked, " +
                                           std::to_string(mItems.size()) + " written");
    // Does not advance; the caller moves the position once its conversion has worked.
    return mItems[mReadPos];
}

// A read that fails to convert consumes nothing, so the caller can report where it stopped.
int32_t TransferBuffer::ReadLong() {
    int32_t v = Next().value.ToI4();
    ++mReadPos;
    return v;
}

double TransferBuffer::ReadDouble() {
    double v = Next().value.ToDouble();
    ++mReadPos;
    return v;
}

std::string TransferBuffer::ReadText() {
    std::string v = Next().value.ToText();
    ++mReadPos;
    return v;
}

bool TransferBuffer::ReadFlag() {
    bool v = Next().value.ToBool();
    ++mReadPos;
    return v;
}

ax::Date TransferBuffer::ReadDate() {
    ax::Date v = Next().value.ToDate();
    ++mReadPos;
    return v;
}

Variant TransferBuffer::ReadValue(int32_t dataType) {
    // With Empty as the type, the stored value is returned unconverted.
    Variant v = Convert(Next().value, dataType);
    ++mReadPos;
    return v;
}

}  // namespace kx
