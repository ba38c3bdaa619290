/*
 * Shows a number or a choice among texts as one labelled field with an optional unit, and tells
 * its owner when the user changes it. A line edit and a combo box sit in the same place and the
 * control type decides which one is visible, so most methods branch on it. Setters change the
 * state silently, while TypeText and PickChoice act as the user and raise the events; the Qt
 * signals and the Up and Down keys lead into these two. After a change of value, range or type,
 * validity is worked out again and shown by colour.
 */
#include "platform/controls/KxEntry.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include "platform/controls/Container.h"
#include "platform/controls/Internal.h"
#include "platform/framework/NumberService.h"

namespace kx {

using kit::Q;
using kit::S;

namespace {

class EntryWidget : public QWidget {
public:
    explicit EntryWidget(QWidget* parent) : QWidget(parent) {
        label = new QLabel(this);
        edit = new QLineEdit(this);
        combo = new QComboBox(this);
        unit = new QLabel(this);
        combo->hide();
        unit->hide();
        resize(160, 22);
    }
    QLabel* label;
    QLineEdit* edit;
    QComboBox* combo;
    QLabel* unit;
    int labelWidthPx = -1;  // -1: as wide as the caption

    // Places caption, field and unit from left to right, the field taking what is left. With a
    // width of 160, a caption of 40 and a unit of 20 including its gap of 4, the field covers 40
    // to 140 and the unit starts at 144.
    void Relayout() {
        const int w = width(), h = height();
        int lw = labelWidthPx >= 0 ? labelWidthPx : (label->text().isEmpty() ? 0 : label->sizeHint().width() + 6);
        lw = std::min(lw, w);
        int uw = unit->text().isEmpty() ? 0 : unit->sizeHint().width() + 4;
        unit->setVisible(uw > 0);
        label->setGeometry(0, 0, lw, h);
        // isHidden tells only whether the widget itself was hidden, so the choice is right even
        // before the parent window has been shown; isVisible would be false for both fields then.
        QWidget* field = edit->isHidden() ? static_cast<QWidget*>(combo) : edit;
        int fw = std::max(0, w - lw - uw);
        field->setGeometry(lw, 0, fw, h);
        if (uw > 0) unit->setGeometry(lw + fw + 4, 0, uw - 4, h);
    }

protected:
    void resizeEvent(QResizeEvent*) override { Relayout(); }
};

// Up and Down step a number entry by its interval, as a user's change.
class StepKeys : public QObject {
public:
    // Gets +1 or -1 and returns whether the key was used; true keeps the key from the line edit,
    // false lets it through.
    std::function<bool(int)> step;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress && step) {
            int key = static_cast<QKeyEvent*>(e)->key();
            if (key == Qt::Key_Up) return step(+1);
            if (key == Qt::Key_Down) return step(-1);
        }
        return false;
    }
};

}  // namespace

struct KxEntry::Impl {
    EntryWidget* w = nullptr;
    QObject guard;  // context of the signal connections; gone with the Impl
    StepKeys keys;
    std::string id, range, caption, unit, outFormat;
    // The parsed form of `range`; the two must change together, as SetRange does.
    kit::RangeSpec spec;
    int32_t ctrlType = ControlType::Number;
    int32_t dataType = -1;  // -1: from the control type
    double interval = 0.0;
    Variant value = 0.0;      // a number entry's value: Double, or the text typed
    std::string committed;    // the number entry's text at the last commit
    std::string oddChoice;    // a choice value that is not in the list, kept as given
    bool userMoved = false;   // the user moved the choice: Qt has done so before `activated`

    bool IsChoice() const { return ctrlType == ControlType::Choice; }

    std::string NumberText() const {
        if (value.IsEmpty()) return {};
        if (value.IsNumber()) return kit::FormatCell(value, outFormat);
        return value.ToText();
    }

    // Keeping the shown text as `committed` lets TypeText recognise an editingFinished that
    // follows without any edit, so leaving the field does not count as a change.
    void ShowNumber() {
        committed = NumberText();
        QSignalBlocker b(w->edit);
        w->edit->setText(Q(committed));
    }

    // Without a selected item the value is the text that was not in the list, which is empty when
    // there is none.
    Variant ChoiceValue() const {
        int i = w->combo->currentIndex();
        if (i >= 0) return S(w->combo->itemText(i));
        return oddChoice;
    }

    bool Valid() const {
        if (IsChoice()) {
            Variant v = ChoiceValue();
            // With no range there is no list to check against, so whatever text is held counts as
            // valid.
            if (spec.kind == kit::RangeSpec::Kind::None) return true;
            return kit::Satisfies(v, spec, false);
        }
        return kit::Satisfies(value, spec, true);
    }

    void ShowValidity() {
        bool ok = Valid();
        const char* sheet = "background-color: #ffd6d6; color: #a00000;";
        w->edit->setStyleSheet(ok || w->edit->isHidden() ? QString() : QString::fromLatin1(sheet));
        w->combo->setStyleSheet(ok || w->combo->isHidden() ? QString() : QString::fromLatin1(sheet));
        w->edit->setToolTip(ok ? QString() : QStringLiteral("Not a valid value: %1").arg(Q(range.empty() ? "a number is needed" : range)));
    }

    // Fills the choice list from the range, keeping the selection by text, else by position.
    void FillChoices() {
        // Text and position have to be read before clear(), which loses both.
        std::string before = ChoiceValue().ToText();
        int beforeIndex = w->combo->currentIndex();
        // Clearing and filling move the current index; unblocked, that would set userMoved as if
        // the user had done it.
        QSignalBlocker b(w->combo);
        w->combo->clear();
        for (const auto& c : spec.choices) w->combo->addItem(Q(c));
        int n = static_cast<int>(spec.choices.size());
        // ChoiceIndex counts from 1 and gives no positive number for an unknown text, so after the
        // subtraction a negative value means not found.
        int byText = kit::ChoiceIndex(spec, before) - 1;
        if (byText >= 0) {
            w->combo->setCurrentIndex(byText);
            oddChoice.clear();
        } else if (beforeIndex >= 0 && beforeIndex < n) {
            // With the second of {a;b;c} selected, a new list {x;y} does not contain "b", but
            // position 1 still exists, so "y" is selected.
            w->combo->setCurrentIndex(beforeIndex);
            oddChoice.clear();
        } else if (!oddChoice.empty()) {
            // Qt can select the first item by itself while an empty box is filled; that would
            // replace the kept value, which is shown as placeholder text instead.
            w->combo->setCurrentIndex(-1);
            w->combo->setPlaceholderText(Q(oddChoice));
        } else {
            w->combo->setCurrentIndex(n > 0 ? 0 : -1);
        }
    }

    void SelectChoiceText(const std::string& text) {
        QSignalBlocker b(w->combo);
        int i = kit::ChoiceIndex(spec, text) - 1;
        if (i >= 0 && i < w->combo->count()) {
            w->combo->setCurrentIndex(i);
            oddChoice.clear();
        } else {
            // An unknown text is kept and shown rather than dropped, so Value returns it and Valid
            // can judge it.
            oddChoice = text;
            w->combo->setCurrentIndex(-1);
            w->combo->setPlaceholderText(Q(text));
        }
    }

    // Text that reads as a number is stored as a Double, so "2.5" becomes 2.5; other text such as
    // "abc" is stored as it is and left to Valid to judge.
    void SetNumberValue(const Variant& v) {
        if (v.IsEmpty()) {
            value = Variant();
        } else if (v.IsNumber() && v.Type() != ax::VarType::Bool) {
            value = v.ToDouble();
        } else {
            // A Boolean is no number: as -1 or 0 it would pass for a valid setting.
            std::string t = v.ToText();
            double d;
            if (kit::ReadNumber(t, d))
                value = d;
            else
                value = t;
        }
    }
};

KxEntry::KxEntry(Container* parent, std::string name, int32_t index)
    : Control(parent, std::move(name), index, new EntryWidget(ParentWidget(parent))), mImpl(std::make_unique<Impl>()) {
    auto* w = static_cast<EntryWidget*>(Widget());
    mImpl->w = w;
    mImpl->ShowNumber();
    // Qt sends this on Enter and when the focus leaves, so it can come more than once for one
    // edit; TypeText filters out the repeats.
    QObject::connect(w->edit, &QLineEdit::editingFinished, &mImpl->guard, [this] {
        TypeText(S(mImpl->w->edit->text()));
    });
    // Changes made by the kit itself are signal-blocked; this one is the user's.
    QObject::connect(w->combo, &QComboBox::currentIndexChanged, &mImpl->guard, [this] { mImpl->userMoved = true; });
    QObject::connect(w->combo, &QComboBox::activated, &mImpl->guard, [this](int i) {
        if (i >= 0) PickChoice(i + 1);
    });
    // Steps from the committed value, not from text still being typed: 1.5 with an interval of 0.5
    // goes to 2 on Up. Choices, a zero interval and values that are no number leave the key to the
    // line edit.
    mImpl->keys.step = [this](int dir) {
        if (mImpl->IsChoice() || mImpl->interval <= 0 || !mImpl->value.IsNumber()) return false;
        double v = mImpl->value.ToDouble() + dir * mImpl->interval;
        TypeText(NumberService::Instance().FormatDouble(v, "", true));
        return true;
    };
    w->edit->installEventFilter(&mImpl->keys);
    mImpl->ShowValidity();
}

// Defined here because the unique_ptr needs the complete Impl to delete it.
KxEntry::~KxEntry() = default;

const std::string& KxEntry::ID() const { return mImpl->id; }
void KxEntry::SetID(std::string key) { mImpl->id = std::move(key); }

const std::string& KxEntry::Range() const { return mImpl->range; }

void KxEntry::SetRange(std::string range) {
    // Parsing comes first: if it throws, the old range text and its parsed form both stay. It also
    // has to read the text before the next line moves it away.
    mImpl->spec = kit::ParseRangeOrFail(range);
    mImpl->range = std::move(range);
    if (mImpl->IsChoice()) mImpl->FillChoices();
    mImpl->ShowValidity();
}

Variant KxEntry::Value() const { return mImpl->IsChoice() ? mImpl->ChoiceValue() : mImpl->value; }

void KxEntry::SetValue(const Variant& v) {
    if (mImpl->IsChoice()) {
        mImpl->SelectChoiceText(v.IsEmpty() ? std::string() : v.ToText());
    } else {
        mImpl->SetNumberValue(v);
        mImpl->ShowNumber();
    }
    mImpl->ShowValidity();
}

int32_t KxEntry::CtrlType() const { return mImpl->ctrlType; }

// Carries the value over when the kind of entry changes, without raising an event.
void KxEntry::SetCtrlType(int32_t type) {
    bool wasChoice = mImpl->IsChoice();
    mImpl->ctrlType = type;
    bool choice = mImpl->IsChoice();
    if (choice != wasChoice) {
        auto* w = mImpl->w;
        // Visibility has to change before Relayout and ShowValidity, which both look at which
        // field is hidden.
        w->edit->setVisible(!choice);
        w->combo->setVisible(choice);
        if (choice) {
            std::string keep = mImpl->value.IsEmpty() ? std::string() : mImpl->NumberText();
            mImpl->FillChoices();
            // A number shown as "2" selects the item "2" if the list has one; otherwise the
            // selection made by FillChoices stands.
            if (!keep.empty() && kit::ChoiceIndex(mImpl->spec, keep) > 0) mImpl->SelectChoiceText(keep);
        } else {
            mImpl->SetNumberValue(mImpl->ChoiceValue());
            mImpl->ShowNumber();
        }
        w->Relayout();
    }
    mImpl->ShowValidity();
}

// Until a type of zero or more is set, the answer follows the control type, also after a later
// SetCtrlType; a negative type brings that back.
int32_t KxEntry::DataType() const {
    if (mImpl->dataType >= 0) return mImpl->dataType;
    return mImpl->IsChoice() ? DataType::Text : DataType::Double;
}
void KxEntry::SetDataType(int32_t type) { mImpl->dataType = type; }

ParamDescPtr KxEntry::Param() const {
    return std::make_shared<ParamDesc>(mImpl->id, DataType(), mImpl->caption, mImpl->unit, mImpl->ctrlType,
                                       mImpl->outFormat, mImpl->range, std::string(), false, false, false);
}

bool KxEntry::IsValid() const { return mImpl->Valid(); }

std::string KxEntry::Caption() const { return mImpl->caption; }
void KxEntry::SetCaption(const std::string& text) {
    mImpl->caption = text;
    mImpl->w->label->setText(Q(text));
    mImpl->w->Relayout();
}
std::string KxEntry::Unit() const { return mImpl->unit; }
void KxEntry::SetUnit(const std::string& text) {
    mImpl->unit = text;
    mImpl->w->unit->setText(Q(text));
    mImpl->w->Relayout();
}
double KxEntry::Interval() const { return mImpl->interval; }
// Zero, negative and NaN steps all end as 0, which turns stepping by key off.
void KxEntry::SetInterval(double step) { mImpl->interval = step > 0 ? step : 0.0; }
void KxEntry::SetLabelWidth(int32_t twips) {
    mImpl->w->labelWidthPx = twips < 0 ? -1 : PixelsFromTwips(twips);
    mImpl->w->Relayout();
}
std::string KxEntry::OutFormat() const { return mImpl->outFormat; }
void KxEntry::SetOutFormat(const std::string& format) {
    mImpl->outFormat = format;
    // Only a number depends on the format; typed text and choices stay as shown. ShowNumber also
    // renews `committed`, so the reformatted text is not taken for user input.
    if (!mImpl->IsChoice() && mImpl->value.IsNumber()) mImpl->ShowNumber();
}

void KxEntry::SetProperty(std::string_view name, const Variant& value) {
    using kit::Is;
    if (Is(name, "Caption")) return SetCaption(value.ToText());
    if (Is(name, "Unit")) return SetUnit(value.ToText());
    if (Is(name, "Value")) return SetValue(value);
    if (Is(name, "Range")) return SetRange(value.ToText());
    if (Is(name, "ID")) return SetID(value.ToText());
    if (Is(name, "Interval")) return SetInterval(value.ToDouble());
    if (Is(name, "OutFormat")) return SetOutFormat(value.ToText());
    if (Is(name, "LabelWidth")) return SetLabelWidth(value.ToI4());
    if (Is(name, "CtrlType")) return SetCtrlType(value.ToI4());
    if (Is(name, "DataType")) return SetDataType(value.ToI4());
    // Sets the text on both fields, as either may be visible, and then goes on to the base class
    // instead of returning.
    if (Is(name, "ToolTipText")) {
        mImpl->w->edit->setToolTip(Q(value.ToText()));
        mImpl->w->combo->setToolTip(Q(value.ToText()));
    }
    Control::SetProperty(name, value);
}

// Dropping the callbacks also releases what they captured; later changes go unreported, since each
// call tests for an empty function first.
void KxEntry::ReleaseExtender() {
    SelectionChanged = nullptr;
    ValueChanged = nullptr;
}

// A choice entry reports a change only when the resulting value differs, even if the text is not
// in the list.
void KxEntry::TypeText(const std::string& text) {
    if (mImpl->IsChoice()) {
        Variant before = mImpl->ChoiceValue();
        mImpl->SelectChoiceText(text);
        mImpl->ShowValidity();
        if (!(mImpl->ChoiceValue() == before) && SelectionChanged) SelectionChanged();
        return;
    }
    {
        QSignalBlocker b(mImpl->w->edit);
        mImpl->w->edit->setText(Q(text));
    }
    // Stops the second editingFinished of one edit, and text that was only displayed, before the
    // value is touched.
    if (text == mImpl->committed) return;
    mImpl->committed = text;
    Variant before = mImpl->value;
    mImpl->SetNumberValue(Variant(text));
    mImpl->ShowValidity();
    // "0.50" for 0.5 is the same number: no change to report.
    if (!(mImpl->value == before) && ValueChanged) ValueChanged();
}

void KxEntry::PickChoice(int32_t position) {
    // Both checks come before any change, so a refused pick leaves the selection as it was.
    if (!mImpl->IsChoice())
        kit::KitFail("NoIndex", "\"" + Name() + "\" is not a choice entry");
    int32_t n = mImpl->w->combo->count();
    if (position < 1 || position > n)
        kit::KitFail("NoIndex", "choice " + std::to_string(position) + " of " + std::to_string(n) + " in \"" + Name() + "\"");
    int before = mImpl->w->combo->currentIndex();
    {
        QSignalBlocker b(mImpl->w->combo);
        mImpl->w->combo->setCurrentIndex(position - 1);
    }
    // When the user picks in the box, Qt has already moved the index, so `before` equals the new
    // position and only userMoved shows the change. Leaving a value outside the list counts too;
    // picking the current item again does not.
    bool changed = before != position - 1 || mImpl->userMoved || !mImpl->oddChoice.empty();
    mImpl->userMoved = false;
    mImpl->oddChoice.clear();
    mImpl->ShowValidity();
    // Raised last, so a handler that reads Value or IsValid sees the finished state.
    if (changed && SelectionChanged) SelectionChanged();
}

}  // namespace kx
