#pragma once
// Shared pieces of the run and result-view tests: a host that records status texts and errors, an
// event sink, an in-process instrument that answers scan reads from a script, methods built as a
// host would hand them over, and a spectral control wired to that instrument.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/Plugin.h"
#include "platform/controls/KxEntry.h"
#include "platform/controls/KxGraph.h"
#include "platform/controls/KxSpread.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/NumberService.h"
#include "platform/framework/RunService.h"
#include "spectral/UCOmbrel3D.h"
#include "tests/common/FakeDrAV.h"

namespace ombrel::testing {

class RecordingHost : public kx::AppHost {
public:
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> statuses, errors;
};

// Records the control's events; onEvent acts like a host (for instance commits on NewDataAvail).
class EventLog : public ax::EventSink {
public:
    void OnEvent(int32_t dispid, ax::Args& args) override {
        events.emplace_back(dispid, args.empty() ? 0 : args[0].ToI4());
        if (onEvent) onEvent(dispid);
    }
    int Count(int32_t dispid) const {
        int n = 0;
        for (const auto& e : events) n += e.first == dispid;
        return n;
    }
    std::vector<std::pair<int32_t, int32_t>> events;  // (dispid, first argument)
    std::function<void(int32_t)> onEvent;
};

// Scan reads come from `scans`, one list per "Run Scan": a text is a chunk of data, "!module:key"
// answers that error text, "" is a read with nothing ready yet; after the list the scan reports its
// end of data. Without a list for a scan, it delivers `defaultPoints` values in chunks of 100.
// Stop() ends the running scan with stopText at the next read. Each "Run Scan" notes the clock time.
class ScanFake : public FakeDrAV {
public:
    std::vector<std::vector<std::string>> scans;
    int defaultPoints = 0;
    std::string stopText = "DrAV:Stopped";
    std::vector<int32_t> scanStartTimes;  // hundredths of a second

    void ExecCommand(const std::string& command, std::string& reply, std::string& errorText) override {
        if (command == "Run Scan") {
            Record("ExecCommand", command);
            scanStartTimes.push_back(kx::AppService::Instance().GetTime());
            mPending.clear();
            if (mScanNo < scans.size()) {
                mPending.assign(scans[mScanNo].begin(), scans[mScanNo].end());
            } else {
                for (int first = 1; first <= defaultPoints; first += 100) {
                    std::string chunk;
                    for (int p = first; p < first + 100 && p <= defaultPoints; ++p) {
                        if (!chunk.empty()) chunk += ';';
                        chunk += std::to_string(mScanNo * 10000 + p);
                    }
                    mPending.push_back(chunk);
                }
            }
            ++mScanNo;
            reply.clear();
            const auto script = scripts.find(command);
            errorText = script == scripts.end() ? std::string() : script->second.error;
            if (!errorText.empty()) mPending.clear();
            return;
        }
        if (command == "Get Scan.Intensity") {
            Record("ExecCommand", command);
            reply.clear();
            errorText.clear();
            if (mPending.empty()) {
                errorText = endOfDataText;
                return;
            }
            const std::string next = mPending.front();
            mPending.pop_front();
            if (!next.empty() && next[0] == '!') {
                const auto bar = next.find('|');  // "!error|data": data delivered with an error
                errorText = next.substr(1, bar == std::string::npos ? std::string::npos : bar - 1);
                if (bar != std::string::npos) reply = next.substr(bar + 1);
                mPending.clear();
                return;
            }
            reply = next;
            return;
        }
        FakeDrAV::ExecCommand(command, reply, errorText);
    }
    void Stop() override {
        FakeDrAV::Stop();
        mPending.assign(1, "!" + stopText);
    }

private:
    size_t mScanNo = 0;
    std::deque<std::string> mPending;
};

// A column of the entry table (table 2).
struct Column {
    std::string key;
    int32_t dataType = kx::DataType::Double;
    std::string outFormat = "0.0";
};

struct MethodSpec {
    int32_t scanType = 2;  // 1 excitation scan, 2 emission scan
    double start = 400, end = 600, step = 0.5;
    bool autoLamp = false;
    bool flexible = true;
    std::vector<Column> columns{{"ExWl"}};
    std::vector<std::vector<kx::Variant>> rows{{350.0}};
    std::vector<std::pair<std::string, kx::Variant>> extraParams;  // instrument setup and others
    bool withAutoLampParam = true;
};

inline void AddParam(kx::Method& m, const std::string& key, const kx::Variant& value) {
    const int32_t n = m.ParamCount() + 1;
    m.SetParamCount(n);
    const int32_t type = value.Type() == ax::VarType::Text ? kx::DataType::Text : kx::DataType::Double;
    m.SetParam(n, std::make_shared<kx::ParamDesc>(key, type, key, "", 1, "", "", "", true, false, false));
    m.SetParamValue(n, value);
}

// A method as the control stores it: the bound settings, the wavelength table and the entry table.
inline kx::MethodPtr MakeMethod(const MethodSpec& spec) {
    auto m = std::make_shared<kx::Method>();
    m->SetName("Test method");
    AddParam(*m, "ScanType", spec.scanType == 1 ? "Excitation" : "Emission");
    AddParam(*m, "WLStart", spec.start);
    AddParam(*m, "WLEnd", spec.end);
    AddParam(*m, "WLSpeed", 1200.0);
    AddParam(*m, "WLStep", spec.step);
    AddParam(*m, "ParamMode", spec.flexible ? "Flexible" : "Equidistant");
    if (spec.withAutoLampParam) AddParam(*m, "AutoLamp", spec.autoLamp ? "On" : "Off");
    AddParam(*m, "WLFixed", 350.0);
    for (const auto& [key, value] : spec.extraParams) AddParam(*m, key, value);

    m->SetTableCount(2);
    m->SetColCount(1, 1);
    m->SetColParam(1, 1, std::make_shared<kx::ParamDesc>("WL", 2, "WL", "nm", 1, "0.0", "", "", true, false, false));
    const int32_t points = static_cast<int32_t>(std::llround(std::fabs(spec.end - spec.start) / spec.step)) + 1;
    m->SetRowCount(1, points);
    for (int32_t p = 1; p <= points; ++p) m->SetCell(1, 1, p, spec.start + (p - 1) * spec.step);

    m->SetColCount(2, static_cast<int32_t>(spec.columns.size()));
    m->SetRowCount(2, static_cast<int32_t>(spec.rows.size()));
    for (size_t c = 0; c < spec.columns.size(); ++c) {
        const Column& col = spec.columns[c];
        m->SetColParam(2, static_cast<int32_t>(c + 1),
                       std::make_shared<kx::ParamDesc>(col.key, col.dataType, col.key, "", col.dataType == 4 ? 5 : 1,
                                                       col.outFormat, "", "", true, false, false));
        for (size_t r = 0; r < spec.rows.size(); ++r)
            m->SetCell(2, static_cast<int32_t>(c + 1), static_cast<int32_t>(r + 1), spec.rows[r][c]);
    }
    return m;
}

template <class T>
T* FindControl(CAcqModule& module, const std::string& name) {
    for (kx::Control* c : module.Surface().AllControls())
        if (c->Name() == name) return dynamic_cast<T*>(c);
    return nullptr;
}

inline int32_t MessageNumber(const std::string& module, const std::string& key) {
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.FindMessage(module, key));
}

// A spectral control on an in-process instrument, a virtual clock and a recording host.
class ModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& app = kx::AppService::Instance();
        clock = std::make_shared<kx::VirtualClock>();
        app.InstallClock(clock);
        host = std::make_shared<RecordingHost>();
        app.InstallHost(host);
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        fake = std::make_shared<ScanFake>();
        ax::ClassRegistry::Instance().RegisterFactory(drav::ClsidDrAV(), [this]() -> ax::ObjectPtr { return fake; });
        module = std::make_unique<UCOmbrel3D>();
        events = std::make_shared<EventLog>();
        module->Events().Connect(events);
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        graph = FindControl<kx::KxGraph>(*module, "KxGResult");
        table = FindControl<kx::KxSpread>(*module, "KxSResult");
        ASSERT_TRUE(graph && table);
    }
    void TearDown() override {
        module.reset();
        ax::ClassRegistry::Instance().RegisterFactory(drav::ClsidDrAV(), {});
        auto& app = kx::AppService::Instance();
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        app.InstallClock(nullptr);
        app.InstallHost(nullptr);
    }

    // Shows the method on the control (scan type, lamp switch, views) and starts a run into a new
    // container in memory that holds a copy of it.
    kx::AcqDataPtr StartRun(const kx::MethodPtr& method) {
        EXPECT_EQ(module->LoadMethod(method), 0);
        auto data = std::make_shared<kx::AcqData>();
        data->SetMethod(*method);
        EXPECT_EQ(module->InitMeasurement(method, data), 0);
        fake->calls.clear();
        host->statuses.clear();
        return data;
    }

    static kx::SampleInfoPtr Sample(const std::string& name) {
        auto info = std::make_shared<kx::SampleInfo>();
        info->SetValue(kx::RunService::Instance().SampleNameKey(), name);
        return info;
    }

    // The commands sent, without those in `skip`.
    std::vector<std::string> CommandsWithout(const std::vector<std::string>& skip) const {
        std::vector<std::string> out;
        for (const auto& c : fake->Commands())
            if (std::find(skip.begin(), skip.end(), c) == skip.end()) out.push_back(c);
        return out;
    }

    std::shared_ptr<kx::VirtualClock> clock;
    std::shared_ptr<RecordingHost> host;
    std::shared_ptr<ScanFake> fake;
    std::shared_ptr<EventLog> events;
    std::unique_ptr<UCOmbrel3D> module;
    kx::KxGraph* graph = nullptr;
    kx::KxSpread* table = nullptr;
};

}  // namespace ombrel::testing
