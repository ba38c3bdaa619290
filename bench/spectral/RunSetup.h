#pragma once
// A spectral control set up by a host for a run on the instrument named by $DRAV_SOCKET: rights,
// instrument, configuration shown, and a method of emission scans at a list of excitation
// wavelengths with the emission slit swept along ("Flexible" entry list).

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ScanParams.h"
#include "platform/controls/KxEntry.h"
#include "platform/framework/RunService.h"
#include "spectral/UCOmbrel3D.h"

namespace bench_spectral {

template <class T>
T* FindControl(ombrel::CAcqModule& module, const std::string& name) {
    for (kx::Control* c : module.Surface().AllControls())
        if (c->Name() == name) return dynamic_cast<T*>(c);
    throw std::runtime_error("no control " + name);
}

inline void Check(int32_t rc, const char* what) {
    if (rc != 0) throw std::runtime_error(std::string(what) + " failed with " + std::to_string(rc));
}

inline void ConnectInstrument(ombrel::UCOmbrel3D& module) {
    Check(module.SetupModule(std::make_shared<kx::UserCfg>(), std::make_shared<kx::Rights>()), "SetupModule");
    Check(module.SetInstrument(1, std::make_shared<kx::InstInfo>()), "SetInstrument");
    module.Proxy()->Initialize(kx::InstInfo());
    Check(module.Proxy()->WaitInitialized(), "WaitInitialized");
    Check(module.UpdateConfigDisplay(), "UpdateConfigDisplay");
}

// The method as the control stores it after the user set the scan range and entered the list.
inline kx::MethodPtr SpectralMethod(ombrel::UCOmbrel3D& module, double startNm, double endNm, double stepNm,
                                    const std::vector<double>& excitationNm, const std::vector<double>& emSlitNm) {
    module.ClearMethod();
    FindControl<kx::KxEntry>(module, "KxEWLStart")->SetValue(startNm);
    FindControl<kx::KxEntry>(module, "KxEWLEnd")->SetValue(endNm);
    FindControl<kx::KxEntry>(module, "KxEWLStep")->SetValue(stepNm);
    auto m = std::make_shared<kx::Method>();
    Check(module.UpdateMethod(m), "UpdateMethod");
    m->SetParamValue(m->ParamIndex("ParamMode"), "Flexible");
    const auto params = ombrel::BuildScanParamList(ombrel::ScanParamOptions::Spectral());
    m->SetColCount(2, 2);
    m->SetColParam(2, 1, params->Item(1));  // ExWl
    m->SetColParam(2, 2, params->Item(4));  // EmSlit
    const auto n = static_cast<int32_t>(excitationNm.size());
    m->SetRowCount(2, n);
    for (int32_t r = 1; r <= n; ++r) {
        m->SetCell(2, 1, r, excitationNm[r - 1]);
        m->SetCell(2, 2, r, emSlitNm[(r - 1) % emSlitNm.size()]);
    }
    Check(module.LoadMethod(m), "LoadMethod");
    return m;
}

inline kx::SampleInfoPtr NamedSample(const std::string& name) {
    auto info = std::make_shared<kx::SampleInfo>();
    info->SetValue(kx::RunService::Instance().SampleNameKey(), name);
    return info;
}

}  // namespace bench_spectral
