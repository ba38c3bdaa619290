#pragma once
// Identity of the test plug-in TestCalc, shared by the plug-in and the tests that drive it.

#include "platform/automation/Guid.h"

namespace testcalc {

inline const ax::Guid kLibId = ax::Guid::Parse("{0B1C2D3E-4F50-4A61-8B72-9C8DA0B1C2D3}");
inline const ax::Guid kClsId = ax::Guid::Parse("{1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D}");
inline const ax::Guid kIid = ax::Guid::Parse("{2B3C4D5E-6F70-4B1C-8D2E-3F4A5B6C7D8E}");
inline const ax::Guid kEventIid = ax::Guid::Parse("{3C4D5E6F-7081-4C2D-9E3F-4A5B6C7D8E9F}");
// Classes of the other test plug-ins.
inline const ax::Guid kFailingClsId = ax::Guid::Parse("{4D5E6F70-8192-4D3E-AF40-5B6C7D8E9FA0}");

constexpr int32_t kAdd = 0x60030001;
constexpr int32_t kSwap = 0x60030002;
constexpr int32_t kNotify = 0x60030003;
constexpr int32_t kFail = 0x60030004;
constexpr int32_t kCalls = 0x68030000;
constexpr int32_t kDone = 1;
constexpr int32_t kProgress = 2;

constexpr int32_t kFailNumber = static_cast<int32_t>(0x8004A001u);
constexpr int32_t kCreateFailNumber = static_cast<int32_t>(0x8004A002u);

}  // namespace testcalc
