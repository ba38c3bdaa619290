#pragma once
// UCOmbrel3D: the spectral sweep control of the plug-in DRAVOmbrel3D. At every entry of the
// method's entry table it sets the instrument and runs one spectral scan, so one sample yields a
// family of spectra over the swept parameter.
//
// The class spreads over several files by concern: UCOmbrel3D.cpp (identity, creation),
// Layout.cpp (parameter-mode layout), Setup.cpp (sweepable parameters, scan settings, entry grid),
// Method.cpp (defaults, load, store), Measurement.cpp (the run), Results.cpp (result views).

#include <memory>
#include <string>

#include "common/AcqModule.h"
#include "platform/framework/DataVector.h"

namespace ombrel {

class UCOmbrel3D : public CAcqModule {
public:
    UCOmbrel3D();
    ~UCOmbrel3D() override;

    static const ax::TypeLibInfo& TypeLibraryInfo();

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
    int32_t ScanType() const { return mScanType; }
    bool TableStale() const { return mTableStale; }

protected:
    void AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) override;  // Setup.cpp

private:
    // Layout.cpp
    void LayoutParamMode();

    // Setup.cpp
    void BuildScanParams() override;
    void BindScanSettings() override;
    void OnRangeValueChanged();      // start, end, step, speed
    void OnScanTypeChanged();
    void ParamModeChanged() override;
    void LocalizeOwnTexts() override;

    // Method.cpp
    void Defaults();
    int32_t Load(kx::Method& method) override;
    int32_t Store(kx::Method& method) override;
    void BuildResultView(kx::Method& method) override;
    void ValidateOwnSettings() override;
    void ValidateInstrumentGrain() override;
    int32_t NumberOf(const std::exception& e) const override;

    // Measurement.cpp
    int32_t RunScan(kx::DataVector& x, kx::DataVector& y, int32_t curveIndex, int32_t column);
    void StoreEntryValue(kx::AcqData& data, const std::string& key, const kx::Variant& value);

    // Results.cpp
    void InitResultTable() override;
    void InitResultGraph() override;
    void LayoutResultTable() override;
    void ResetResultGraph() override;
    void BeforeTableShown() override;
    bool CurveOfResult(const std::string& curveName, const std::string& resultName) const override;
    void SetCurveAxis(kx::ResultCurve& curve) override;
    int32_t ShowResult(kx::AcqData& data, kx::ResType resType, int32_t index);
    void RefreshResultTable();
    kx::ParamDescPtr WavelengthParam(int32_t scanType);

    // Members of this control beyond the shared ones.
    int32_t mScanType = 0;
    bool mTableStale = false;

    // Scan-settings entries (on PnlSetup).
    kx::KxEntry* KxEScanType = nullptr;
    kx::KxEntry* KxEWLStart = nullptr;
    kx::KxEntry* KxEWLEnd = nullptr;
    kx::KxEntry* KxEWLSpeed = nullptr;
    kx::KxEntry* KxEWLStep = nullptr;
};

}  // namespace ombrel
