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
    int32_t LoadMethod(kx::MethodPtr pMethod) override;
    int32_t UpdateMethod(kx::MethodPtr pMethod) override;
    // Run (Measurement.cpp).
    int32_t InitMeasurement(kx::MethodPtr pMethod, kx::AcqDataPtr pAcqData) override;
    int32_t ExitMeasurement(kx::MethodPtr pMethod) override;
    int32_t MeasureSample(kx::MethodPtr pMethod, kx::ResType pResType, int32_t pSampleNo,
                          kx::SampleInfoPtr pSampleInfo) override;
    // Result views (Results.cpp).
    void ClearAcqData() override;
    int32_t LoadAcqData(kx::AcqDataPtr pData) override;
    void GetSelectedCurves(kx::KeyedListPtr pInfo, kx::KeyedListPtr pCurve) override;

    // Read access for tests.
    int32_t ScanType() const { return mScanType; }
    bool TableStale() const { return mTableStale; }

protected:
    void AdoptInstrumentRanges(kx::ParamDescList& instrumentDesc) override;  // Setup.cpp
    void CopyMethod() override;                                              // Method.cpp
    void OnShowTableRequest() override;                                      // Results.cpp
    void OnShowGraphRequest() override;                                      // Results.cpp

private:
    // Layout.cpp
    void LayoutParamMode();

    // Setup.cpp
    void BuildScanParams();
    void BindScanSettings();
    void BuildScanGrid();
    void OnRangeValueChanged();      // start, end, step, speed
    void OnScanTypeChanged();
    void OnAutoLampChanged();
    void OnParamModeChanged();
    void OnScanCellChanged(int32_t col, int32_t row);
    void OnScanColSelChanged(int32_t col);
    void OnScanRowSelChanged(int32_t flag);
    void OnModScanClick(int32_t index);

    // Method.cpp
    void Defaults();
    int32_t Load(kx::Method& method);
    int32_t Store(kx::Method& method);
    void BuildResultView(kx::Method& method);

    // Measurement.cpp
    void WaitForTime(int32_t target);
    int32_t RunScan(kx::DataVector& x, kx::DataVector& y, int32_t curveIndex, int32_t column);
    void StoreEntryValue(kx::AcqData& data, const std::string& key, const kx::Variant& value);

    // Results.cpp
    void InitResultTable();
    void InitResultGraph();
    void LayoutResultTable();
    void ResetResultGraph();
    int32_t ShowResult(kx::AcqData& data, kx::ResType resType, int32_t index);
    void RefreshResultTable();
    void ExportSelectedResult(const std::string& name, kx::ResType resType, int32_t index,
                              kx::KeyedList& pInfo, kx::KeyedList& pCurve);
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
