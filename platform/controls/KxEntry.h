#pragma once
// KxEntry: a labelled entry field for a number or a choice among texts. Its Range is a choice list
// "{a;b}", a closed interval "[lo;hi]" or ">0"; an invalid value stays as typed and is shown as
// invalid (IsValid false), never silently replaced.

#include <functional>
#include <string>

#include "platform/controls/Control.h"
#include "platform/framework/ParamDesc.h"

namespace kx {

class KxEntry : public Control {
public:
    // A number entry by default; SetCtrlType(ControlType::Choice) makes it a choice entry.
    KxEntry(Container* parent, std::string name, int32_t index = -1);
    ~KxEntry() override;

    const std::string& ID() const;
    void SetID(std::string key);
    const std::string& Range() const;
    void SetRange(std::string range);  // a choice entry keeps its selection by text when possible
    Variant Value() const;             // number entry: Double (or the text typed when not a number); choice: text
    void SetValue(const Variant& v);   // choice: selects the item with that text (case-insensitive)
    int32_t CtrlType() const;          // 5 choice, 1 number
    void SetCtrlType(int32_t type);
    int32_t DataType() const;          // 2 for numbers, 4 for choices unless set
    void SetDataType(int32_t type);
    ParamDescPtr Param() const;        // a descriptor whose Key equals ID
    bool IsValid() const;

    std::string Caption() const;
    void SetCaption(const std::string& text);
    std::string Unit() const;
    void SetUnit(const std::string& text);
    double Interval() const;           // input step of a number entry (0: none)
    void SetInterval(double step);
    void SetLabelWidth(int32_t twips);
    std::string OutFormat() const;
    void SetOutFormat(const std::string& format);

    // "Caption", "Unit", "Value", "Range" besides the common ones.
    void SetProperty(std::string_view name, const Variant& value) override;
    bool HasReleaseExtender() const override { return true; }
    void ReleaseExtender() override;

    // As a user would: type a text into a number entry / pick a choice. Raise the events.
    void TypeText(const std::string& text);
    void PickChoice(int32_t position);  // 1-based

    std::function<void()> SelectionChanged;  // the user picked another choice
    std::function<void()> ValueChanged;      // the user changed the number

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace kx
