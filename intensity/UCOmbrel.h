#pragma once
// UCOmbrel: the intensity sweep control of the plug-in DRAVOmbrel. At every entry of the method's
// entry table it sets the instrument and reads one intensity with the cell temperature, so one
// sample yields intensity against the swept parameter.
//
// The class spreads over several files by concern: UCOmbrel.cpp (identity, creation, SetupModule),
// Layout.cpp (parameter-mode layout), Setup.cpp (sweepable parameters, entries, entry grid),
// Method.cpp (defaults, load, store), Measurement.cpp (the run), Results.cpp (result views).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/AcqModule.h"
#include "platform/framework/DataVector.h"

namespace ombrel {

class UCOmbrel : public CAcqModule {
public:
    UCOmbrel();
    ~UCOmbrel() override;

    static const ax::TypeLibInfo& TypeLibraryInfo();

    // Host contract (UCOmbrel.cpp): also reads the user's "AutoClearResults".
    int32_t SetupModule(kx::UserCfgPtr pUserCfg, kx::RightsPtr pRights) override;
    // Method (Method.cpp).
    void ClearMethod() override;
    // Run (Measurement.cpp).
    int32_t InitMeasurement(kx::MethodPtr pMethod, kx::AcqDataPtr pAcqData) override;
    int32_t ExitMeasurement(kx::MethodPtr pMethod) override;
    int32_t MeasureSample(kx::MethodPtr pMethod, kx::ResType pResType, int32_t pSampleNo,
                          kx::SampleInfoPtr pSampleInfo) override;
    // Result views (Results.cpp).
    int32_t LoadAcqData(kx::AcqDataPtr pData) override;

    // Read access for tests.
    bool AutoClear() const { return mAutoClear; }

protected:
    void AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) override;  // Setup.cpp

    // Layout.cpp
    void ApplyParamMode();

    // Results.cpp
    bool ValuesDistinct() const;
    void ResetResultGraph() override;
    void LayoutResultTable() override;
    bool CurveOfResult(const std::string& curveName, const std::string& resultName) const override;
    int32_t ShowAllResults(kx::AcqData& data);
    // The name a sample is shown under: the sample's name, after the container's name and "." when
    // results of several acquisitions are kept side by side.
    std::string CurveName(const kx::AcqData& data, const std::string& sampleName) const;
    // x of the result curves: the swept values of column 1 of the entry table, or the entry numbers
    // when values repeat (the graph's axis then counts entries).
    static void SweptAxis(const kx::Method& method, kx::DataVector& x);
    // The table column of one sample: key "IntS" (result type 3) or "IntR" and the number.
    static kx::ParamDescPtr ResultColumn(kx::ResType resType, int32_t index, const std::string& curveName);

private:
    // Setup.cpp
    void BuildScanParams() override;
    void BindScanSettings() override;
    void ParamModeChanged() override;
    void LocalizeOwnTexts() override;

    // Method.cpp
    void Defaults();
    int32_t Load(kx::Method& method) override;
    int32_t Store(kx::Method& method) override;
    void BuildResultView(kx::Method& method) override;

    // Results.cpp
    void InitResultTable() override;
    void InitResultGraph() override;

    // Members of this control beyond the shared ones.
    bool mAutoClear = false;
};

// Reads the number at the start of a text as the instrument writes it: blanks, tabs and line feeds
// before it are skipped, a point is the decimal mark, a sign and an exponent with E or D are taken,
// reading stops at the first character that cannot continue the number; no number gives 0. Blanks
// inside a number ("812.5 25.1", "- 5", "1 E3") give no value: such a reading cannot be told apart.
std::optional<double> LeadingNumber(std::string_view text);

}  // namespace ombrel
