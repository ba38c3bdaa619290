#pragma once
// Shared constants of the framework: data types, control types, result types, and the indexing rule.
//
// Every list of the framework counts from 1; a look-up that finds nothing returns -1.

#include <cstdint>
#include <memory>

#include "platform/automation/Failure.h"
#include "platform/automation/Variant.h"

namespace kx {

using ax::Failure;
using ax::Variant;

// Data types of parameters, results and transfer-buffer values.
namespace DataType {
constexpr int32_t Empty = 0;
constexpr int32_t Long = 1;     // 32-bit integer
constexpr int32_t Double = 2;   // 64-bit float
constexpr int32_t Boolean = 3;
constexpr int32_t Text = 4;     // also choices among texts
constexpr int32_t Date = 5;
}  // namespace DataType

// Control types of parameter descriptors.
namespace ControlType {
constexpr int32_t Number = 1;
constexpr int32_t Choice = 5;
}  // namespace ControlType

// Kinds of method settings (Method::SetSetting).
namespace SettingKind {
constexpr int32_t Boolean = 1;
constexpr int32_t Double = 2;
constexpr int32_t Text = 3;
constexpr int32_t Long = 4;
}  // namespace SettingKind

// A result type is a 32-bit value; 1 and 3 get completion marks.
using ResType = int32_t;

constexpr int32_t kNotFound = -1;

// Case-insensitive key comparison (ASCII), used for every key of the framework.
bool KeyEquals(std::string_view a, std::string_view b);

}  // namespace kx
