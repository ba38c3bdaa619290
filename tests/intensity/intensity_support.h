/*
 * Puts an intensity control between a scripted instrument and recorders, so a test can feed
 * readings in and see what comes out. The fixture registers a factory that hands its fake to
 * whoever creates the instrument class, then sets up the control and connects it. During a run the
 * control's "Get Int" commands use up the queued readings, while its commands, events and status
 * texts collect in the fake, the event log and the host. StartRun has to come before Measure,
 * since it loads the method and hands the container to the control.
 */
#pragma once
// Shared pieces of the intensity control's unit tests: the control with its surface opened up, a
// host that records status texts, an event log, an in-process instrument whose "Int" readings come
// from a list, and entry-table methods as a host hands them over.

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/AcqModuleInterface.h"
#include "common/ScanParams.h"
#include "intensity/UCOmbrel.h"
#include "platform/automation/Plugin.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/AppService.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/RunService.h"
#include "tests/common/FakeDrAV.h"

namespace ombrel::testing {

// The control with its shared surface parts and protected operations reachable by the tests.
class Probe : public UCOmbrel {
public:
    using CAcqModule::KxEAutoLamp;
    using CAcqModule::KxEParamMode;
    using CAcqModule::KxGResult;
    using CAcqModule::KxPModScan;
    using CAcqModule::KxSResult;
    using CAcqModule::KxSScan;
    using CAcqModule::mnuCopyMethod;
    using CAcqModule::PnlSetup;
    using CAcqModule::UCDRAV;
    using UCOmbrel::ResetResultGraph;
    using UCOmbrel::SweptAxis;
    using UCOmbrel::ValuesDistinct;
};

class RecordingHost : public kx::AppHost {
public:
    // Texts are kept in order of arrival. StartRun empties `statuses` but not `errors`, so errors
    // from setup remain visible to a test.
    void ShowStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowError(const std::string& text) override { errors.push_back(text); }
    std::vector<std::string> statuses, errors;
};

class EventLog : public ax::EventSink {
public:
    void OnEvent(int32_t dispid, ax::Args&) override {
        // The event is logged before the callback runs, so a callback that asks Count already
        // finds the current event included.
        dispids.push_back(dispid);
        if (onEvent) onEvent(dispid);
    }
    int Count(int32_t dispid) const {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise.
        for (int32_t d : dispids) n += d == dispid;
        return n;
    }
    std::vector<int32_t> dispids;
    std::function<void(int32_t)> onEvent;
};

// "Get Int" answers the next text of `readings` (then "0,0"); each reading notes the clock time.
// A text starting with "!" answers that error text instead.
class IntensityFake : public FakeDrAV {
public:
    std::deque<std::string> readings;
    std::vector<int32_t> readTimes;  // hundredths of a second

    void StartCommand(const std::string& command, std::string& errorText) override {
        if (command != "Get Int") {
            FakeDrAV::StartCommand(command, errorText);
            // Clearing the flag sends the following polls to the base class, which holds the reply
            // to this command.
            mReading = false;
            return;
        }
        Record("StartCommand", command);
        // The time is taken when the reading is started, not when it is polled, so the gaps
        // between entries show the pace at which the control asks.
        readTimes.push_back(kx::AppService::Instance().GetTime());
        // With "12,0" as the sole entry, the first reading gives "12,0" and later ones "0,0", so a
        // run longer than the list still gets answers.
        mNext = readings.empty() ? std::string("0,0") : readings.front();
        if (!readings.empty()) readings.pop_front();
        mReading = true;
        // Starting a reading does not fail; an error text is held back until the poll.
        errorText.clear();
    }
    std::string PollCommand(std::string& reply) override {
        if (!mReading) return FakeDrAV::PollCommand(reply);
        Record("PollCommand");
        // "!Timeout" gives an empty reply and returns "Timeout" as the error. Polling does not use
        // up the text, so a repeated poll answers the same until another command starts.
        if (!mNext.empty() && mNext[0] == '!') {
            reply.clear();
            return mNext.substr(1);
        }
        reply = mNext;
        return {};
    }

private:
    std::string mNext;
    bool mReading = false;
};

struct Column {
    std::string key;
    // Used only when the key is not among the intensity scan parameters; a known key brings its
    // own description, type included.
    int32_t dataType = kx::DataType::Double;
};

// A method with one entry table, as the control stores it.
inline kx::MethodPtr EntryMethod(const std::vector<Column>& columns, const std::vector<std::vector<kx::Variant>>& rows,
                                 bool flexible = true) {
    auto m = std::make_shared<kx::Method>();
    m->SetName("Entries");
    auto add = [&](const std::string& key, const kx::Variant& value) {
        // Parameters count from 1 and the list must grow before its new slot is filled: ParamMode
        // lands at 1, AutoLamp at 2.
        const int32_t n = m->ParamCount() + 1;
        m->SetParamCount(n);
        m->SetParam(n, std::make_shared<kx::ParamDesc>(key, kx::DataType::Text, key, "", 5, "", "", "", true, false,
                                                       false));
        m->SetParamValue(n, value);
    };
    add("ParamMode", flexible ? "Flexible" : "Equidistant");
    add("AutoLamp", "Off");
    const auto params = BuildScanParamList(ScanParamOptions::Intensity());
    m->SetTableCount(1);
    m->SetColCount(1, static_cast<int32_t>(columns.size()));
    m->SetRowCount(1, static_cast<int32_t>(rows.size()));
    for (size_t c = 0; c < columns.size(); ++c) {
        const int32_t k = params->IndexOf(columns[c].key);
        m->SetColParam(1, static_cast<int32_t>(c + 1),
                       k > 0 ? params->Item(k)
                             : std::make_shared<kx::ParamDesc>(columns[c].key, columns[c].dataType, columns[c].key, "",
                                                               1, "0.0", "", "", true, false, false));
        // Each row needs at least as many values as there are columns, as the index is not
        // checked. Cells are addressed by column first: rows[0][1] goes to column 2, row 1.
        for (size_t r = 0; r < rows.size(); ++r)
            m->SetCell(1, static_cast<int32_t>(c + 1), static_cast<int32_t>(r + 1), rows[r][c]);
    }
    return m;
}

inline int32_t MessageNumber(const std::string& module, const std::string& key) {
    auto& errors = kx::ErrorService::Instance();
    return errors.ErrorNumber(errors.FindMessage(module, key));
}

inline kx::SampleInfoPtr Sample(const std::string& name) {
    auto info = std::make_shared<kx::SampleInfo>();
    info->SetValue(kx::RunService::Instance().SampleNameKey(), name);
    return info;
}

inline kx::UserCfgPtr UserSettings(const kx::Variant& autoClear) {
    auto cfg = std::make_shared<kx::UserCfg>();
    // An empty variant leaves the key unset, which lets a test tell a missing setting from one
    // that is switched off.
    if (!autoClear.IsEmpty()) cfg->Settings()->SetValue("AutoClearResults", autoClear);
    return cfg;
}

// The intensity control on an in-process instrument, a virtual clock and a recording host.
class IntensityTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& app = kx::AppService::Instance();
        clock = std::make_shared<kx::VirtualClock>();
        app.InstallClock(clock);
        host = std::make_shared<RecordingHost>();
        app.InstallHost(host);
        // The stop flags live in services shared by the whole process, so a stop requested in an
        // earlier test must not reach this one.
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        fake = std::make_shared<IntensityFake>();
        // The factory returns the same object every time, so the fake that the test scripts is the
        // one the control talks to. It has to be registered before SetInstrument.
        ax::ClassRegistry::Instance().RegisterFactory(drav::ClsidDrAV(), [this]() -> ax::ObjectPtr { return fake; });
        module = std::make_unique<Probe>();
        events = std::make_shared<EventLog>();
        // Connected ahead of SetupModule, so events raised during setup are logged as well.
        module->Events().Connect(events);
        ASSERT_EQ(module->SetupModule(UserSettings(true), std::make_shared<kx::Rights>()), 0);
        ASSERT_EQ(module->SetInstrument(1, std::make_shared<kx::InstInfo>()), 0);
        module->ClearMethod();
        // These are plain pointers to parts of the control and are valid only until TearDown
        // resets `module`.
        graph = module->KxGResult;
        table = module->KxSResult;
        grid = module->KxSScan;
    }
    void TearDown() override {
        // The control is destroyed while its fake, clock and host are still in place. The factory
        // is then replaced because it captures this fixture, which is about to go away.
        module.reset();
        ax::ClassRegistry::Instance().RegisterFactory(drav::ClsidDrAV(), {});
        auto& app = kx::AppService::Instance();
        app.RequestStop(false);
        kx::RunService::Instance().SetStopPending(false);
        app.InstallClock(nullptr);
        app.InstallHost(nullptr);
    }

    // Shows the method on the page and starts a run into a container in memory named `container`.
    kx::AcqDataPtr StartRun(const kx::MethodPtr& method, const std::string& container = "Run") {
        EXPECT_EQ(module->LoadMethod(method), 0);
        auto data = std::make_shared<kx::AcqData>();
        data->SetName(container);
        data->SetMethod(*method);
        EXPECT_EQ(module->InitMeasurement(method, data), 0);
        // What loading and initialising sent is dropped, so the tests see only the calls and
        // status texts of the measurement itself.
        fake->calls.clear();
        host->statuses.clear();
        return data;
    }

    int32_t Measure(const kx::MethodPtr& method, const kx::AcqDataPtr& data, kx::ResType type, int32_t sampleNo,
                    const std::string& name) {
        auto info = Sample(name);
        // The sample is entered in the container before it is measured. MeasureSample is not given
        // the container, so `data` should be the one StartRun returned. The result code is passed
        // on unchecked, which lets tests expect failures.
        data->AddSample(type, sampleNo, *info);
        return module->MeasureSample(method, type, sampleNo, info);
    }

    // The commands sent, without the simulation factor of each sample.
    std::vector<std::string> Commands() const {
        std::vector<std::string> out;
        for (const auto& c : fake->Commands())
            if (c.rfind("Set SimFactor=", 0) != 0) out.push_back(c);
        return out;
    }

    // The grid in "Flexible" mode with one column `key` and the given values.
    void FlexibleGrid(const std::string& key, const std::vector<kx::Variant>& values) {
        module->KxEParamMode->PickChoice(2);
        const auto params = grid->ColumnChoices();
        // The rows are removed before the column gets its new parameter, so no cell value entered
        // for the old one is carried over. The key must be among the column choices, as there is
        // no fallback here.
        grid->SetNrRows(0);
        grid->SetColParam(1, params->Item(params->IndexOf(key)));
        grid->SetNrRows(static_cast<int32_t>(values.size()));
        for (size_t r = 0; r < values.size(); ++r) grid->SetCell(1, static_cast<int32_t>(r + 1), values[r]);
    }

    std::shared_ptr<kx::VirtualClock> clock;
    std::shared_ptr<RecordingHost> host;
    std::shared_ptr<IntensityFake> fake;
    std::shared_ptr<EventLog> events;
    std::unique_ptr<Probe> module;
    kx::KxGraph* graph = nullptr;
    kx::KxSpread* table = nullptr;
    kx::KxSpread* grid = nullptr;
};

}  // namespace ombrel::testing
