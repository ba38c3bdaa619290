#pragma once
// An in-process DrAV for unit tests: it records every call in order and answers as scripted.
// A command without a script succeeds at once with an empty reply. onCall runs at the start of
// every call; a test throws ax::Failure from it to make that call fail, or requests a stop.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/instrument/DrAV.h"

namespace ombrel::testing {

struct FakeCall {
    std::string op;    // operation name, or "Pause" for a wait the test recorded itself
    std::string text;  // command text; "true"/"false" for Lock; the pause in ms
    bool operator==(const FakeCall&) const = default;
};

class FakeDrAV : public drav::DrAV {
public:
    struct Script {
        std::string reply{};       // written by ExecCommand, or by the last PollCommand
        std::string error{};       // final error text
        std::string startError{};  // error text of StartCommand; the command then never runs
        int busyPolls = 0;       // polls answered with the busy text before the final one
    };

    // Scripting.
    std::string busyText = "DrAV:Busy";
    std::string endOfDataText = "DrAV:EndOfData";
    std::string lockError;
    bool simulation = true;
    bool locked = false;
    std::vector<int32_t> statuses{2};  // QueryStatus answers in turn; the last one repeats
    kx::TransferBuffer messageList, setupDesc, currentSetup, instrumentInfo;
    std::map<std::string, Script> scripts;  // by exact command text
    std::function<void(const FakeCall&)> onCall;

    // What happened.
    std::vector<FakeCall> calls;
    std::vector<kx::TransferBuffer> appliedSetups, loadedCurves;

    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.op == "ExecCommand" || c.op == "StartCommand") out.push_back(c.text);
        return out;
    }
    int Count(std::string_view op) const {
        int n = 0;
        for (const auto& c : calls) n += c.op == op;
        return n;
    }
    void Record(std::string op, std::string text = {}) {
        calls.push_back({std::move(op), std::move(text)});
        if (onCall) onCall(calls.back());
    }

    void GetMessageList(kx::TransferBuffer& buffer) override {
        Record("GetMessageList");
        buffer = messageList;
    }
    std::string BusyText() override {
        Record("BusyText");
        return busyText;
    }
    std::string EndOfDataText() override {
        Record("EndOfDataText");
        return endOfDataText;
    }
    bool InSimulation() override {
        Record("InSimulation");
        return simulation;
    }
    void ApplySetup(kx::TransferBuffer& buffer) override {
        Record("ApplySetup");
        appliedSetups.push_back(buffer);
    }
    void ResetInstrument() override { Record("ResetInstrument"); }
    void GetSetupDesc(kx::TransferBuffer& buffer) override {
        Record("GetSetupDesc");
        buffer = setupDesc;
    }
    void GetCurrentSetup(kx::TransferBuffer& buffer) override {
        Record("GetCurrentSetup");
        buffer = currentSetup;
    }
    void GetInstrumentInfo(kx::TransferBuffer& buffer) override {
        Record("GetInstrumentInfo");
        buffer = instrumentInfo;
    }
    void LoadCurve(kx::TransferBuffer& buffer) override {
        Record("LoadCurve");
        loadedCurves.push_back(buffer);
    }
    bool IsLocked() override {
        Record("IsLocked");
        return locked;
    }
    void QueryStatus(int32_t& status, double& value1, double& value2) override {
        Record("QueryStatus");
        status = statuses.empty() ? 2 : statuses.front();
        if (statuses.size() > 1) statuses.erase(statuses.begin());
        value1 = 0.0;
        value2 = 0.0;
    }
    void Lock(bool lock, std::string& errorText) override {
        Record("Lock", lock ? "true" : "false");
        errorText = lockError;
        if (errorText.empty()) locked = lock;
    }
    void Stop() override { Record("Stop"); }
    void ExecCommand(const std::string& command, std::string& reply, std::string& errorText) override {
        Record("ExecCommand", command);
        const Script s = ScriptOf(command);
        reply = s.reply;
        errorText = s.error;
    }
    void StartCommand(const std::string& command, std::string& errorText) override {
        Record("StartCommand", command);
        mRunning = ScriptOf(command);
        errorText = mRunning.startError;
        mPolls = 0;
    }
    std::string PollCommand(std::string& reply) override {
        Record("PollCommand");
        if (mPolls++ < mRunning.busyPolls) return busyText;
        reply = mRunning.reply;
        return mRunning.error;
    }

private:
    Script ScriptOf(const std::string& command) const {
        auto it = scripts.find(command);
        return it == scripts.end() ? Script{} : it->second;
    }
    Script mRunning;
    int mPolls = 0;
};

}  // namespace ombrel::testing
