#pragma once
// UCDRAV: the instrument panel. Builds one entry per descriptor of the instrument's setup
// description and shows the instrument description; CurrentSetup always holds "ExWl" and "EmWl".

#include <memory>
#include <string>

#include "platform/controls/Container.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/ParamDescList.h"
#include "platform/framework/SampleInfo.h"

namespace kx {

class UCDRAV : public Container {
public:
    UCDRAV(Container* parent, std::string name, int32_t index = -1);
    ~UCDRAV() override;

    void SetInstInfo(InstInfoPtr info);
    void SetSetupDesc(ParamDescListPtr desc);  // one entry per descriptor; keeps values of known keys
    void RefreshSetup();
    void SetViewMode(int32_t mode);
    void ResetSetup();                       // the instrument's defaults
    void LoadSetup(const SampleInfo& params);  // takes the values of the keys it knows
    void SetParamValue(const std::string& key, const Variant& value);  // Failure for an unknown key
    SampleInfoPtr CurrentSetup() const;      // a new set: descriptors (copies) and values
    // The key of the first setting its entry shows as invalid (not a number, outside the range,
    // none of the choices); "" when all are valid.
    std::string InvalidKey() const;
    void Localize();
    bool HasReleaseExtender() const override { return true; }
    void ReleaseExtender() override;  // the entries stop reporting edits

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kx
