// Identity and creation of the spectral control.
#include "spectral/UCOmbrel3D.h"

#include "common/MethodEntries.h"

namespace ombrel {

// The function-local static is built once, on the first call. The constructor passes it to the
// base class before any member of this class exists, so it cannot be an ordinary member.
const ax::TypeLibInfo& UCOmbrel3D::TypeLibraryInfo() {
    static const ax::TypeLibInfo info{
        "DRAVOmbrel3D",
        ax::Guid::Parse("{D9348B8E-D4FD-4E5E-97CA-9FA3F2F42E76}"),
        "UCOmbrel3D",
        ax::Guid::Parse("{B88595E6-8A2B-4A0D-9134-D80B4E9E4E02}"),
        MakeDefaultInterfaceInfo("_UCOmbrel3D", ax::Guid::Parse("{D3766D4B-F1A6-4078-BC27-73AD0C259C03}")),
        MakeEventInterfaceInfo("__UCOmbrel3D", ax::Guid::Parse("{7D9E71B4-2496-4222-9AB6-D6C1DFE82478}")),
    };
    return info;
}

namespace {

// Gives the numeric entries one look. Range, interval and position stay with the caller, as they
// differ per entry.
kx::KxEntry* NumberEntry(kx::Panel& panel, const char* name, const char* caption, const char* unit) {
    kx::KxEntry* entry = panel.Add<kx::KxEntry>(name);
    entry->SetCaption(caption);
    entry->SetUnit(unit);
    entry->SetLabelWidth(750);
    return entry;
}

}  // namespace

UCOmbrel3D::UCOmbrel3D() : CAcqModule(TypeLibraryInfo(), "DRAVOmbrel3D") {
    // Scan settings, beside the parameter mode and the lamp switch of the shared setup panel.
    KxEScanType = PnlSetup->Add<kx::KxEntry>("KxEScanType");
    KxEScanType->SetCtrlType(kx::ControlType::Choice);
    // The order of the two choices matters, because OnScanTypeChanged stores the selected position
    // in mScanType.
    KxEScanType->SetRange("{Excitation;Emission}");
    KxEScanType->SetCaption("Scan X-Axis");
    KxEScanType->SetLabelWidth(1200);
    KxEScanType->Move(120, 60, 2880, 330);

    KxEWLStart = NumberEntry(*PnlSetup, "KxEWLStart", "Start", "nm");
    KxEWLStart->Move(3060, 60, 2280, 330);
    KxEWLEnd = NumberEntry(*PnlSetup, "KxEWLEnd", "End", "nm");
    // Rows are 390 apart (60, 450, 840) and entries 330 high, which leaves a gap of 60.
    KxEWLEnd->Move(3060, 450, 2280, 330);
    KxEWLStep = NumberEntry(*PnlSetup, "KxEWLStep", "Step", "nm");
    KxEWLStep->SetRange("[.5;5]");
    KxEWLStep->SetInterval(.1);
    KxEWLStep->Move(3060, 840, 2280, 330);
    KxEWLSpeed = NumberEntry(*PnlSetup, "KxEWLSpeed", "Speed", "nm/min");
    // No range is set here; AdoptInstrumentRanges supplies it.
    KxEWLSpeed->Move(5400, 60, 2700, 330);

    // This comes last because BindScanSettings dereferences the entries created above. Calling it
    // from this constructor body also lets virtual calls reach the overrides of this class, which
    // they would not do from the base constructor.
    RunCreation();
}

UCOmbrel3D::~UCOmbrel3D() = default;

}  // namespace ombrel
