/*
 * Shows an instrument's settings as a grid of entry fields and keeps their values in one set,
 * `values`. SetSetupDesc replaces that set and BuildEntries makes one field per item. After that,
 * edits by the user come back through ValueOf, while loads, resets and single changes are written
 * to the set first and then shown through Show. Choices are stored as the instrument names them
 * and translated for display. The vectors `entries` and `base` run in parallel, so they must be
 * rebuilt together.
 */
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

constexpr int kFieldWidthPx = 120;  // number or choice field with its unit, right of the caption
constexpr int kEntryHeightPx = 23;
constexpr int kGapPx = 6;
constexpr int kLabelWidthTw = 1350;

struct BuiltIn {
    const char* key;
    const char* caption;
    double value;
};
// The two wavelengths every setup has, with values that suit a first look at a sample.
// Captions are keys of the language tables, as the instrument's own are.
constexpr BuiltIn kBuiltIns[] = {{"ExWl", "Ex.WL", 350.0}, {"EmWl", "Em.WL", 450.0}};

ParamDescPtr WavelengthDesc(const BuiltIn& b) {
    return std::make_shared<ParamDesc>(b.key, DataType::Double, b.caption, "nm", ControlType::Number, "0.0",
                                       std::string(), std::string(), false, false, false);
}

// A value for a setting the instrument description does not give.
Variant BuiltInValue(const ParamDesc& d) {
    // The built-in wavelengths come first, so their fixed values win over anything derived from a
    // range.
    for (const auto& b : kBuiltIns)
        if (KeyEquals(d.Key(), b.key)) return b.value;
    kit::RangeSpec r;
    // A range that does not parse is replaced by a default RangeSpec, which drops anything the
    // failed parse left in r.
    if (!kit::ParseRange(d.Range(), r)) r = kit::RangeSpec();
    if (r.kind == kit::RangeSpec::Kind::Choice) return r.choices.empty() ? Variant(std::string()) : Variant(r.choices.front());
    auto& ns = NumberService::Instance();
    Variant v = ns.EmptyValue(d.DataType());
    if (ns.IsNumeric(d.DataType())) {
        // The type's empty value stays where 0 fits the range. An interval of 200 to 900 excludes
        // 0, so the value starts at 200. An Above bound is itself excluded, hence the added 1:
        // above 5 gives 6.
        if (r.kind == kit::RangeSpec::Kind::Interval && !(0.0 >= r.lo && 0.0 <= r.hi)) v = r.lo;
        if (r.kind == kit::RangeSpec::Kind::Above && !(0.0 > r.lo)) v = r.lo + 1.0;
        // The bounds are doubles, so a Long setting is rounded back to a whole number: 2.5 becomes
        // 3.
        if (d.DataType() == DataType::Long) v = static_cast<int32_t>(std::lround(v.ToDouble()));
    }
    return v;
}

// The key a text shown now was translated from; a text no key gives is a key of its own.
std::string KeyOf(const std::string& text) {
    std::string key = LanguageService::Instance().TextKey(text);
    return key.empty() ? text : key;
}

// A choice list as the user reads it: every choice in the current language.
std::string ShownChoices(const kit::RangeSpec& base) {
    auto& lang = LanguageService::Instance();
    // Choices Low and High give "{Low;High}" in their translated wording. Order and count must
    // stay as in the base list, because ValueOf maps a shown choice back by its position.
    std::string out = "{";
    for (size_t i = 0; i < base.choices.size(); ++i) {
        if (i > 0) out += ";";
        out += lang.Translate(base.choices[i], base.choices[i]);
    }
    return out + "}";
}

// Calls onResize when the watched widget changes size. The filter returns false, so the widget
// still gets the event itself.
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
    // Entry i shows item i + 1 of `values`, since the set counts from 1; base[i] belongs to the
    // same entry.
    std::vector<KxEntry*> entries;
    // Per entry, the texts it shows before translation: the setup's values, the instrument's
    // commands and the method keep the choices as the instrument names them.
    struct BaseTexts {
        std::string captionKey, unitKey;
        kit::RangeSpec choices;  // Kind::Choice for a choice entry
    };
    std::vector<BaseTexts> base;
    // Entries can be edited from mode 2 upwards. The mode is kept so that entries built later
    // start in the right state.
    int32_t viewMode = 2;
    // Caption column plus field, in pixels; FitCaptions sets it anew whenever entries are built or
    // translated.
    int entryWidthPx = 210;
    bool released = false;  // after ReleaseExtender entries are built without handlers
    ResizeWatch watch;

    // Members are destroyed before base classes, so the panel goes while the Container it was
    // created under still exists.
    ~Impl() { delete inner; }

    Variant InstrumentDefault(const ParamDesc& d) const {
        if (info && info->Setup()) {
            // The instrument's own setup takes precedence over the built-in value. Positions count
            // from 1, so anything below that means the key is absent.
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
        // isHidden asks about the label itself, not whether its window is on screen, so its strip
        // is reserved even before the panel is first shown.
        int top = infoLabel->isHidden() ? 0 : infoLabel->sizeHint().height() + 4;
        infoLabel->setGeometry(4, 2, std::max(0, w - 8), top - 2);
        inner->Widget()->setGeometry(0, top, w, std::max(0, h - top));
        // At a width of 700 and entries of 210, (700 - 6) / 216 gives 3 per row. A panel narrower
        // than one entry still gets one column.
        int perRow = std::max(1, (w - kGapPx) / (entryWidthPx + kGapPx));
        for (size_t i = 0; i < entries.size(); ++i) {
            // With 3 per row, entry 4 lands in column 1 of row 1, at x = 6 + 216 = 222 and y = 3 +
            // 26 = 29 pixels.
            int col = static_cast<int>(i) % perRow, row = static_cast<int>(i) / perRow;
            entries[i]->Move(TwipsFromPixels(kGapPx + col * (entryWidthPx + kGapPx)),
                             TwipsFromPixels(kGapPx / 2 + row * (kEntryHeightPx + kGapPx / 2)),
                             TwipsFromPixels(entryWidthPx), TwipsFromPixels(kEntryHeightPx));
        }
    }

    void ShowInfo() {
        auto& lang = LanguageService::Instance();
        std::string text;
        // A type or a serial number alone is enough for the instrument line; with both empty the
        // text is the same as with no description at all.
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
        base.clear();
        for (int32_t i = 1; i <= values.Count(); ++i) {
            ParamDescPtr d = values.Item(i);
            auto* e = inner->Add<KxEntry>(d->Key());
            // A range that starts with a brace makes a choice field even when the descriptor names
            // another control type.
            bool choice = d->ControlType() == ControlType::Choice ||
                          (!d->Range().empty() && d->Range().front() == '{');
            BaseTexts texts;
            // The captions come translated into the language of the moment.
            texts.captionKey = KeyOf(d->Caption().empty() ? d->Key() : d->Caption());
            texts.unitKey = KeyOf(d->Unit());
            // If the list does not parse, texts.choices keeps its default, and the entry gets the
            // raw range and untranslated values.
            if (kit::RangeSpec r; choice && kit::ParseRange(d->Range(), r) && r.kind == kit::RangeSpec::Kind::Choice)
                texts.choices = std::move(r);
            e->SetCtrlType(choice ? ControlType::Choice : ControlType::Number);
            e->SetDataType(d->DataType());
            e->SetID(d->Key());
            e->SetCaption(d->Caption().empty() ? d->Key() : d->Caption());
            e->SetUnit(d->Unit());
            e->SetOutFormat(d->OutFormat());
            e->SetRange(texts.choices.kind == kit::RangeSpec::Kind::Choice ? ShownChoices(texts.choices) : d->Range());
            // Show reads both base[i] and entries[i], so each needs its new element before the
            // call below.
            base.push_back(std::move(texts));
            if (!d->Description().empty()) e->Widget()->setToolTip(Q(d->Description()));
            e->SetEnabled(viewMode >= 2);
            entries.push_back(e);
            // The value goes in before the handlers are attached, so this first fill does not run
            // `take`.
            Show(entries.size() - 1, values.ValueAt(i));
            std::string key = d->Key();
            const size_t at = entries.size() - 1;
            // The captured index stays right because entries are only ever replaced all together;
            // the item in the set is looked up by key at each edit.
            auto take = [this, at, key] {
                int32_t k = values.IndexOf(key);
                if (k > 0) values.SetValueAt(k, ValueOf(at));
            };
            if (!released) {
                e->ValueChanged = take;
                e->SelectionChanged = take;
            }
        }
        FitCaptions();
    }

    // Every caption whole, in any language: the captions' column is as wide as the widest.
    void FitCaptions() {
        // The standard width is the minimum. A widest caption of 200 pixels gives a column of 208
        // and entries 328 wide, so the layout has to be redone afterwards.
        int labelPx = PixelsFromTwips(kLabelWidthTw);
        for (KxEntry* e : entries)
            labelPx = std::max(labelPx, e->Widget()->fontMetrics().horizontalAdvance(Q(e->Caption())) + 8);
        for (KxEntry* e : entries) e->SetLabelWidth(TwipsFromPixels(labelPx));
        entryWidthPx = labelPx + kFieldWidthPx;
        Layout();
    }

    // A setup value into entry i: a choice as the user reads it.
    void Show(size_t i, const Variant& value) {
        const kit::RangeSpec& choices = base[i].choices;
        // Position 0 stands for a plain entry, an empty value or a text that is not in the list;
        // in these cases the value is shown unchanged.
        const int32_t p = choices.kind == kit::RangeSpec::Kind::Choice && !value.IsEmpty()
                              ? kit::ChoiceIndex(choices, value.ToText())
                              : 0;
        if (p > 0) {
            const std::string& c = choices.choices[static_cast<size_t>(p - 1)];
            entries[i]->SetValue(LanguageService::Instance().Translate(c, c));
        } else {
            entries[i]->SetValue(value);
        }
    }

    // Entry i's value as the setup keeps it: a choice by its position in the instrument's list.
    Variant ValueOf(size_t i) const {
        Variant shown = entries[i]->Value();
        const kit::RangeSpec& choices = base[i].choices;
        if (choices.kind != kit::RangeSpec::Kind::Choice) return shown;
        // The entry's range holds the translated list. If it reads "{Niedrig;Hoch}" for the base
        // choices Low and High, a shown "Hoch" is position 2 and is stored as "High".
        kit::RangeSpec shownList;
        if (!kit::ParseRange(entries[i]->Range(), shownList)) return shown;
        const int32_t p = kit::ChoiceIndex(shownList, shown.ToText());
        // A text that matches no choice is handed back as typed.
        if (p < 1 || static_cast<size_t>(p) > choices.choices.size()) return shown;
        return Variant(choices.choices[static_cast<size_t>(p - 1)]);
    }

    void ShowValues() {
        for (size_t i = 0; i < entries.size(); ++i) {
            int32_t k = values.IndexOf(entries[i]->ID());
            if (k > 0) Show(i, values.ValueAt(k));
        }
    }
};

UCDRAV::UCDRAV(Container* parent, std::string name, int32_t index)
    : Container(parent, std::move(name), index, new QWidget(ParentWidget(parent))), mImpl(std::make_unique<Impl>()) {
    Impl* impl = mImpl.get();
    impl->self = this;
    impl->infoLabel = new QLabel(Widget());
    impl->inner = new Panel(this, Name() + "Entries");
    // The wavelengths go in at once, so CurrentSetup has them before a description is set.
    for (const auto& b : kBuiltIns) impl->values.AddEntry(WavelengthDesc(b), b.value);
    impl->watch.onResize = [impl] { impl->Layout(); };
    // Layout uses both infoLabel and inner, so the filter is installed only after they exist.
    Widget()->installEventFilter(&impl->watch);
    impl->ShowInfo();
    impl->BuildEntries();
}

UCDRAV::~UCDRAV() = default;

// Values already held do not change here. The new instrument's defaults come in with ResetSetup,
// or with SetSetupDesc for keys the panel does not hold yet.
void UCDRAV::SetInstInfo(InstInfoPtr info) {
    mImpl->info = std::move(info);
    mImpl->ShowInfo();
}

void UCDRAV::SetSetupDesc(ParamDescListPtr desc) {
    // The new set is collected aside, so when ParseRangeOrFail throws on a bad range, the panel
    // keeps its old entries and values.
    SampleInfo next;
    if (desc) {
        for (int32_t i = 1; i <= desc->Count(); ++i) {
            ParamDescPtr d = desc->Item(i);
            // Null descriptors and those without a key are skipped; of two with the same key, the
            // first counts.
            if (!d || d->Key().empty() || next.IndexOf(d->Key()) > 0) continue;
            kit::ParseRangeOrFail(d->Range());
            int32_t known = mImpl->values.IndexOf(d->Key());
            Variant v = known > 0 ? mImpl->values.ValueAt(known) : mImpl->InstrumentDefault(*d);
            // The set holds copies because Localize writes translated captions into its
            // descriptors, which must not reach the caller's list.
            next.AddEntry(d->Clone(), v);
        }
    }
    // Settings the description leaves out keep their place at the end, the wavelengths above all.
    for (int32_t i = 1; i <= mImpl->values.Count(); ++i) {
        ParamDescPtr d = mImpl->values.Item(i);
        // Only the built-in wavelengths are carried over; another setting missing from the new
        // description is dropped with its value. A description of Slit and EmWl gives Slit, EmWl,
        // ExWl, and a null one leaves just the wavelengths.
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
        // Keys the panel does not hold are ignored, and settings that params does not mention keep
        // their values.
        int32_t k = mImpl->values.IndexOf(d->Key());
        if (k > 0) mImpl->values.SetValueAt(k, params.ValueAt(i));
    }
    mImpl->ShowValues();
}

void UCDRAV::SetParamValue(const std::string& key, const Variant& value) {
    int32_t k = mImpl->values.IndexOf(key);
    // Fails before anything is written, so an unknown key leaves both the set and the entries as
    // they were.
    if (k < 1) kit::KitFail("UnknownParam", "\"" + key + "\"");
    mImpl->values.SetValueAt(k, value);
    for (size_t i = 0; i < mImpl->entries.size(); ++i)
        if (KeyEquals(mImpl->entries[i]->ID(), key)) mImpl->Show(i, value);
}

SampleInfoPtr UCDRAV::CurrentSetup() const { return mImpl->values.Clone(); }

std::string UCDRAV::InvalidKey() const {
    for (const KxEntry* e : mImpl->entries)
        if (!e->IsValid()) return e->ID();
    return {};
}

void UCDRAV::ReleaseExtender() {
    // The flag covers entries built by a later SetSetupDesc, the loop those that exist now.
    mImpl->released = true;
    for (KxEntry* e : mImpl->entries) e->ReleaseExtender();
}

void UCDRAV::Localize() {
    auto& lang = LanguageService::Instance();
    for (size_t i = 0; i < mImpl->entries.size(); ++i) {
        KxEntry* e = mImpl->entries[i];
        const Impl::BaseTexts& texts = mImpl->base[i];
        // Translation starts from the stored key, not from the caption on screen, so repeated
        // language changes do not build on each other.
        const std::string caption = lang.Translate(texts.captionKey, texts.captionKey);
        e->SetCaption(caption);
        if (!texts.unitKey.empty()) e->SetUnit(lang.Translate(texts.unitKey, texts.unitKey));
        int32_t k = mImpl->values.IndexOf(e->ID());
        if (k > 0) mImpl->values.Item(k)->SetCaption(caption);  // the setup a method keeps reads so too
        if (texts.choices.kind == kit::RangeSpec::Kind::Choice) {
            // The translated list has to be in place before the value is shown, because the value
            // is then one of the new list's texts.
            e->SetRange(ShownChoices(texts.choices));
            if (k > 0) mImpl->Show(i, mImpl->values.ValueAt(k));
        }
    }
    // Runs after the loop because the column width depends on the widest of all the new captions.
    mImpl->FitCaptions();
    mImpl->ShowInfo();
}

}  // namespace kx
