// Identity, creation and set-up of the intensity control.
#include "intensity/UCOmbrel.h"

#include "common/MethodEntries.h"
#include "platform/framework/ErrorService.h"

namespace ombrel {

const ax::TypeLibInfo& UCOmbrel::TypeLibraryInfo() {
    static const ax::TypeLibInfo info{
        "DRAVOmbrel",
        ax::Guid::Parse("{C6063A31-50BD-47A2-B650-81B59D94B583}"),
        "UCOmbrel",
        ax::Guid::Parse("{5A77D095-7142-4AEC-9743-888D53AC5A86}"),
        MakeDefaultInterfaceInfo("_UCOmbrel", ax::Guid::Parse("{124E9B4E-C089-4DE3-B2C0-A0F18437773C}")),
        MakeEventInterfaceInfo("__UCOmbrel", ax::Guid::Parse("{B3A3456D-4CD3-43D0-BDD6-F0256C52BA99}")),
    };
    return info;
}

UCOmbrel::UCOmbrel() : CAcqModule(TypeLibraryInfo(), "DRAVOmbrel") {
    // Without scan settings the parameter mode and the lamp switch take the panel's first rows,
    // the entry grid stands beside them and the grid buttons below them.
    KxEParamMode->Move(120, 60, 2880, 330);
    KxEAutoLamp->Move(120, 450, 2880, 330);
    KxSScan->Move(3060, 60, 7800, 750);
    for (int k = 1; k <= 6; ++k) {
        KxPModScan[k - 1]->Move(120 + ((k - 1) % 2) * 1440, 900 + ((k - 1) / 2) * 420, 1380, 345);
    }

    RunCreation();
}

UCOmbrel::~UCOmbrel() = default;

int32_t UCOmbrel::SetupModule(kx::UserCfgPtr pUserCfg, kx::RightsPtr pRights) {
    if (const int32_t rc = CAcqModule::SetupModule(pUserCfg, pRights); rc != 0) return rc;
    try {
        // A host without user settings has none set: results of several acquisitions stay apart.
        const kx::Variant setting = pUserCfg ? pUserCfg->Settings()->Value("AutoClearResults") : kx::Variant();
        bool autoClear = false;
        try {
            autoClear = setting.ToBool();
        } catch (const ax::Failure&) {
            auto& es = kx::ErrorService::Instance();
            es.RegisterMessage("AcqModule", "BadSetting", "The user setting has no valid value", false);
            es.Raise("AcqModule", "BadSetting", "AutoClearResults = " + setting.ToText());
        }
        mAutoClear = autoClear;
        return 0;
    } catch (const ax::Failure& f) {
        return f.Number() != 0 ? f.Number() : ax::err::Unexpected;
    } catch (...) {
        return ax::err::Unexpected;
    }
}

}  // namespace ombrel
