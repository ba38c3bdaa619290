#include "platform/controls/UCDRAV.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>

#include "platform/controls/Internal.h"
#include "platform/controls/KxEntry.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace kx {

using kit::Q;

namespace {

constexpr int kEntryWidthPx = 210;
constexpr int kEntryHeightPx = 23;
constexpr int kGapPx = 6;
constexpr int kLabelWidthTw = 1350;

struct BuiltIn {
    const char* key;
    const char* caption;
    double value;
};
// The two wavelengths every setup has, with values that suit a first look at a sample.
constexpr BuiltIn kBuiltIns[] = {{"ExWl", "Ex. WL", 350.0}, {"EmWl", "Em. WL", 450.0}};

ParamDescPtr WavelengthDesc(const BuiltIn& b) {
    return std::make_shared<ParamDesc>(b.key, DataType::Double, b.caption, "nm", ControlType::Number, "0.0",
                                       std::string(), std::string(), false, false, false);
}

// A value for a setting the instrument description does not give.
Variant BuiltInValue(const ParamDesc& d) {
    for (const auto& b : kBuiltIns)
        if (KeyEquals(d.Key(), b.key)) return b.value;
    kit::RangeSpec r;
    if (!kit::ParseRange(d.Range(), r)) r = kit::RangeSpec();
    if (r.kind == kit::RangeSpec::Kind::Choice) return r.choices.empty() ? Variant(std::string()) : Variant(r.choices.front());
    auto& ns = NumberService::Instance();
    Variant v = ns.EmptyValue(d.DataType());
    if (ns.IsNumeric(d.DataType())) {
        if (r.kind == kit::RangeSpec::Kind::Interval && !(0.0 >= r.lo && 0.0 <= r.hi)) v = r.lo;
        if (r.kind == kit::RangeSpec::Kind::Above && !(0.0 > r.lo)) v = r.lo + 1.0;
        if (d.DataType() == DataType::Long) v = static_cast<int32_t>(std::lround(v.ToDouble()));
    }
    return v;
}

class ResizeWatch : public QObject {
public:
    std::function<void()> onResize;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Resize && onResize) onResize();
        return false;
    }
};

}  // namespace

struct UCDRAV::Impl {
    UCDRAV* self = nullptr;
    InstInfoPtr info;
    ParamDescListPtr desc;
    SampleInfo values;
    Panel* inner = nullptr;  // holds the entries; not one of the form's controls
    QLabel* infoLabel = nullptr;
    std::vector<KxEntry*> entries;
    int32_t viewMode = 2;
    bool released = false;  // after ReleaseExtender entries are built without handlers
    ResizeWatch watch;

    ~Impl() { delete inner; }

    Variant InstrumentDefault(const ParamDesc& d) const {
        if (info && info->Setup()) {
            int32_t i = info->Setup()->IndexOf(d.Key());
            if (i > 0) return info->Setup()->ValueAt(i);
        }
        return BuiltInValue(d);
    }

    void EnsureWavelengths(SampleInfo& set) const {
        for (const auto& b : kBuiltIns)
            if (set.IndexOf(b.key) < 1) {
                auto d = WavelengthDesc(b);
                set.AddEntry(d, InstrumentDefault(*d));
            }
    }

    void Layout() {
        if (!self->Widget() || !inner->Widget()) return;
        int w = self->Widget()->width(), h = self->Widget()->height();
        int top = infoLabel->isHidden() ? 0 : infoLabel->sizeHint().height() + 4;
        infoLabel->setGeometry(4, 2, std::max(0, w - 8), top - 2);
        inner->Widget()->setGeometry(0, top, w, std::max(0, h - top));
        int perRow = std::max(1, (w - kGapPx) / (kEntryWidthPx + kGapPx));
        for (size_t i = 0; i < entries.size(); ++i) {
            int col = static_cast<int>(i) % perRow, row = static_cast<int>(i) / perRow;
            entries[i]->Move(TwipsFromPixels(kGapPx + col * (kEntryWidthPx + kGapPx)),
                             TwipsFromPixels(kGapPx / 2 + row * (kEntryHeightPx + kGapPx / 2)),
                             TwipsFromPixels(kEntryWidthPx), TwipsFromPixels(kEntryHeightPx));
        }
    }

    void ShowInfo() {
        auto& lang = LanguageService::Instance();
        std::string text;
        if (info && (!info->InstType().empty() || !info->InstSerial().empty())) {
            text = lang.Translate("Instrument", "Instrument") + ": " + info->InstType();
            if (!info->InstSerial().empty()) text += "   " + lang.Translate("Serial", "Serial") + ": " + info->InstSerial();
        } else {
            text = lang.Translate("No instrument description", "No instrument description");
        }
        infoLabel->setText(Q(text));
    }

    // One entry per setup item, in the set's order.
    void BuildEntries() {
        for (KxEntry* e : entries) delete e;
        entries.clear();
        for (int32_t i = 1; i <= values.Count(); ++i) {
            ParamDescPtr d = values.Item(i);
            auto* e = inner->Add<KxEntry>(d->Key());
            bool choice = d->ControlType() == ControlType::Choice ||
                          (!d->Range().empty() && d->Range().front() == '{');
            e->SetCtrlType(choice ? ControlType::Choice : ControlType::Number);
            e->SetDataType(d->DataType());
            e->SetID(d->Key());
            e->SetLabelWidth(kLabelWidthTw);
            e->SetCaption(d->Caption().empty() ? d->Key() : d->Caption());
            e->SetUnit(d->Unit());
            e->SetOutFormat(d->OutFormat());
            e->SetRange(d->Range());
            e->SetValue(values.ValueAt(i));
            if (!d->Description().empty()) e->Widget()->setToolTip(Q(d->Description()));
            e->SetEnabled(viewMode >= 2);
            std::string key = d->Key();
            auto take = [this, e, key] {
                int32_t k = values.IndexOf(key);
                if (k > 0) values.SetValueAt(k, e->Value());
            };
            if (!released) {
                e->ValueChanged = take;
                e->SelectionChanged = take;
            }
            entries.push_back(e);
        }
        Layout();
    }

    void ShowValues() {
        for (KxEntry* e : entries) {
            int32_t k = values.IndexOf(e->ID());
            if (k > 0) e->SetValue(values.ValueAt(k));
        }
    }
};

UCDRAV::UCDRAV(Container* parent, std::string name, int32_t index)
    : Container(parent, std::move(name), index, new QWidget(ParentWidget(parent))), mImpl(std::make_unique<Impl>()) {
    Impl* impl = mImpl.get();
    impl->self = this;
    impl->infoLabel = new QLabel(Widget());
    impl->inner = new Panel(this, Name() + "Entries");
    for (const auto& b : kBuiltIns) impl->values.AddEntry(WavelengthDesc(b), b.value);
    impl->watch.onResize = [impl] { impl->Layout(); };
    Widget()->installEventFilter(&impl->watch);
    impl->ShowInfo();
    impl->BuildEntries();
}

UCDRAV::~UCDRAV() = default;

void UCDRAV::SetInstInfo(InstInfoPtr info) {
    mImpl->info = std::move(info);
    mImpl->ShowInfo();
}

void UCDRAV::SetSetupDesc(ParamDescListPtr desc) {
    SampleInfo next;
    if (desc) {
        for (int32_t i = 1; i <= desc->Count(); ++i) {
            ParamDescPtr d = desc->Item(i);
            if (!d || d->Key().empty() || next.IndexOf(d->Key()) > 0) continue;
            kit::ParseRangeOrFail(d->Range());
            int32_t known = mImpl->values.IndexOf(d->Key());
            Variant v = known > 0 ? mImpl->values.ValueAt(known) : mImpl->InstrumentDefault(*d);
            next.AddEntry(d->Clone(), v);
        }
    }
    // Settings the description leaves out keep their place at the end, the wavelengths above all.
    for (int32_t i = 1; i <= mImpl->values.Count(); ++i) {
        ParamDescPtr d = mImpl->values.Item(i);
        bool wavelength = false;
        for (const auto& b : kBuiltIns) wavelength |= KeyEquals(d->Key(), b.key);
        if (wavelength && next.IndexOf(d->Key()) < 1) next.AddEntry(d->Clone(), mImpl->values.ValueAt(i));
    }
    mImpl->desc = desc ? desc->Clone() : nullptr;
    mImpl->values = std::move(next);
    mImpl->BuildEntries();
}

void UCDRAV::RefreshSetup() {
    mImpl->ShowInfo();
    mImpl->ShowValues();
}

void UCDRAV::SetViewMode(int32_t mode) {
    mImpl->viewMode = mode;
    for (KxEntry* e : mImpl->entries) e->SetEnabled(mode >= 2);
}

void UCDRAV::ResetSetup() {
    for (int32_t i = 1; i <= mImpl->values.Count(); ++i)
        mImpl->values.SetValueAt(i, mImpl->InstrumentDefault(*mImpl->values.Item(i)));
    mImpl->ShowValues();
}

void UCDRAV::LoadSetup(const SampleInfo& params) {
    for (int32_t i = 1; i <= params.Count(); ++i) {
        ParamDescPtr d = params.Item(i);
        if (!d) continue;
        int32_t k = mImpl->values.IndexOf(d->Key());
        if (k > 0) mImpl->values.SetValueAt(k, params.ValueAt(i));
    }
    mImpl->ShowValues();
}

void UCDRAV::SetParamValue(const std::string& key, const Variant& value) {
    int32_t k = mImpl->values.IndexOf(key);
    if (k < 1) kit::KitFail("UnknownParam", "\"" + key + "\"");
    mImpl->values.SetValueAt(k, value);
    for (KxEntry* e : mImpl->entries)
        if (KeyEquals(e->ID(), key)) e->SetValue(value);
}

SampleInfoPtr UCDRAV::CurrentSetup() const { return mImpl->values.Clone(); }

std::string UCDRAV::InvalidKey() const {
    for (const KxEntry* e : mImpl->entries)
        if (!e->IsValid()) return e->ID();
    return {};
}

void UCDRAV::ReleaseExtender() {
    mImpl->released = true;
    for (KxEntry* e : mImpl->entries) e->ReleaseExtender();
}

void UCDRAV::Localize() {
    auto& lang = LanguageService::Instance();
    for (KxEntry* e : mImpl->entries) {
        int32_t k = mImpl->values.IndexOf(e->ID());
        if (k < 1) continue;
        const std::string& caption = mImpl->values.Item(k)->Caption();
        const std::string& base = caption.empty() ? e->ID() : caption;
        e->SetCaption(lang.Translate(base, base));
        const std::string& unit = mImpl->values.Item(k)->Unit();
        if (!unit.empty()) e->SetUnit(lang.Translate(unit, unit));
    }
    mImpl->ShowInfo();
}

}  // namespace kx
