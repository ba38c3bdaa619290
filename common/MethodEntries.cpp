// The entry registry: bindings of setup entries to method keys, and the declared results.
#include "common/MethodEntries.h"

#include <vector>

#include "platform/controls/Container.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/LanguageService.h"
#include "platform/framework/NumberService.h"

namespace ombrel {
namespace {

// The message codes, like the error service, exist once per thread.
struct Codes {
    // Zero until RegisterMessages has run on this thread.
    int32_t dupIdCode = 0;
    int32_t emptyIdCode = 0;
    int32_t invalidEntryCode = 0;
};

Codes& Reg() {
    static thread_local Codes codes;
    return codes;
}

void RegisterMessages() {
    auto& es = kx::ErrorService::Instance();
    Codes& r = Reg();
    r.dupIdCode = es.RegisterMessage("Method", "DupID", "Duplicate ID detected", true);
    r.emptyIdCode = es.RegisterMessage("Method", "EmptyID", "Empty ID detected", true);
    r.invalidEntryCode = es.RegisterMessage("Method", "InvalidEntry", "Invalid entry detected", false);
}

void EnsureMessages() {
    // Testing this one code is enough: RegisterMessages sets it last, so a registration that
    // failed part way is tried again.
    if (Reg().invalidEntryCode == 0) RegisterMessages();
}

// Raises the error behind a message code. BindEntry catches it and returns its number through
// NumberOf. The final throw keeps the noreturn promise should CheckError return.
[[noreturn]] void Fail(int32_t code) {
    auto& es = kx::ErrorService::Instance();
    es.CheckError(es.ErrorNumber(code), "*");
    throw ax::Failure(es.ErrorNumber(code), es.ErrorText(es.ErrorNumber(code)));  // not reached
}

// The error number of whatever a failing step threw.
int32_t NumberOf(const std::exception& e) {
    if (auto* f = dynamic_cast<const ax::Failure*>(&e)) return f->Number();
    return ax::err::Unexpected;
}

}  // namespace

std::string LangText::Translated() const { return kx::LanguageService::Instance().Translate(key, defaultText); }

void MethodEntries::InitEntries() {
    RegisterMessages();
    // A new list instead of a cleared one, so whoever holds the pointer from GetResultDefs keeps
    // the earlier definitions.
    mResultDefs = std::make_shared<kx::ResultDefList>();
    mResultTexts.clear();
    mEntries.clear();
}

void MethodEntries::ClearEntries() {
    mEntries.clear();
    mResultDefs.reset();
    mResultTexts.clear();
}

void MethodEntries::DropEntriesOf(const kx::Container& form) {
    // Bindings hold the addresses of entries, so a form's bindings have to go before its entries
    // do. The form must be the outermost container, since that is what BindEntry records.
    std::erase_if(mEntries, [&form](const EntryBinding& b) { return b.form == &form; });
}

void MethodEntries::AddResultDef(kx::ResultDefPtr def, const std::string& text, int32_t flag) {
    if (!mResultDefs) mResultDefs = std::make_shared<kx::ResultDefList>();
    mResultDefs->Add(std::move(def));
    // def was given away above, so the new definition is fetched back as the last item.
    kx::ResultDefPtr last = mResultDefs->Item(mResultDefs->Count());
    last->SetFlag(flag);
    if (!text.empty()) last->SetText(text);
    // Keeps the texts in step with the definitions: slot k belongs to definition k + 1. A
    // definition added without translatable texts gets an empty slot, which LocalizeTexts passes
    // over.
    mResultTexts.resize(static_cast<size_t>(mResultDefs->Count()));
}

void MethodEntries::AddResultDef(kx::ResultDefPtr def, const std::string& text, int32_t flag, LangText caption,
                                 LangText unit) {
    def->SetCaption(caption.Translated());
    def->SetUnit(unit.Translated());
    AddResultDef(std::move(def), text, flag);
    // The call above has just made this definition's slot the last one.
    mResultTexts.back() = ResultTexts{std::move(caption), std::move(unit)};
}

void MethodEntries::LocalizeTexts() {
    for (EntryBinding& b : mEntries)
        if (!b.captionText.key.empty()) b.caption = b.captionText.Translated();
    if (!mResultDefs) return;
    std::vector<kx::ResultDefPtr> defs;
    for (int32_t i = 1; i <= mResultDefs->Count(); ++i) {
        kx::ResultDefPtr d = mResultDefs->Item(i);
        const size_t k = static_cast<size_t>(i - 1);
        if (k < mResultTexts.size() && (!mResultTexts[k].caption.key.empty() || !mResultTexts[k].unit.key.empty())) {
            // The clone takes the new texts, so an object handed out earlier, for instance to a
            // method by StoreEntries, keeps its own.
            d = d->Clone();
            if (!mResultTexts[k].caption.key.empty()) d->SetCaption(mResultTexts[k].caption.Translated());
            if (!mResultTexts[k].unit.key.empty()) d->SetUnit(mResultTexts[k].unit.Translated());
        }
        defs.push_back(std::move(d));
    }
    // Refilled only once all translations have succeeded, so a failure before this leaves the old
    // list whole. The list object stays the same, and holders of its pointer see the new texts.
    mResultDefs->Clear();
    for (auto& d : defs) mResultDefs->Add(std::move(d));
}

int32_t MethodEntries::BindEntry(kx::KxEntry& entry, const std::string& key, const std::string& caption) {
    try {
        EnsureMessages();
        if (!key.empty()) entry.SetID(key);
        // An empty key leaves the entry the ID it already has; binding fails only if that is empty
        // too.
        if (entry.ID().empty()) Fail(Reg().emptyIdCode);
        if (FindEntry(key) > 0) Fail(Reg().dupIdCode);
        EntryBinding b;
        b.entry = &entry;
        b.caption = caption;
        // Climbs to the outermost container, so DropEntriesOf also finds entries nested in inner
        // containers.
        b.form = &entry;
        while (b.form->Parent() != nullptr) b.form = b.form->Parent();
        // Keeps the choices as worded at binding time. Bind before the form is translated, or the
        // translated words would become the stored ones. For other control types the list stays
        // empty and values pass unchanged.
        if (entry.CtrlType() == kx::ControlType::Choice) b.baseList = entry.Range();
        mEntries.push_back(std::move(b));
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

int32_t MethodEntries::BindEntry(kx::KxEntry& entry, const std::string& key, const LangText& caption) {
    const size_t before = mEntries.size();
    const int32_t r = BindEntry(entry, key, caption.Translated());
    // Only a successful binding made the list grow; otherwise back() would be another entry's
    // binding, or the list would be empty.
    if (mEntries.size() > before) mEntries.back().captionText = caption;
    return r;
}

// Returns a position counted from 1, so callers subtract 1 to index mEntries.
int32_t MethodEntries::FindEntry(const std::string& key) const {
    for (size_t k = 0; k < mEntries.size(); ++k) {
        if (kx::KeyEquals(mEntries[k].entry->ID(), key)) return static_cast<int32_t>(k + 1);
    }
    return kx::kNotFound;
}

int32_t MethodEntries::ValidateEntries() const {
    bool allValid = true;
    for (const EntryBinding& b : mEntries) {
        if (!b.entry->IsValid()) allValid = false;  // every entry is asked, so each shows its state
    }
    return allValid ? 0 : InvalidEntryNumber();
}

// Stops at the first failure; what was written until then stays in the method.
int32_t MethodEntries::StoreEntries(kx::Method& method) const {
    try {
        const auto& lists = kx::ListService::Instance();
        // Without a definition list the count is 0, which also removes results the method had
        // before.
        const int32_t nDefs = mResultDefs ? mResultDefs->Count() : 0;
        method.SetResultCount(nDefs);
        for (int32_t i = 1; i <= nDefs; ++i) method.SetResultDef(i, mResultDefs->Item(i));

        for (const EntryBinding& b : mEntries) {
            kx::KxEntry& entry = *b.entry;
            kx::ParamDescPtr desc = entry.Param();
            int32_t i = method.ParamIndex(desc->Key());
            if (i < 1) {
                // A key new to the method is appended: the count is raised first so that the
                // position exists.
                i = method.ParamCount() + 1;
                method.SetParamCount(i);
                method.SetParam(i, desc);
            }
            if (!b.baseList.empty()) {
                // Translates by position: with base list "Off;On" shown as "Aus;Ein", the value
                // "Ein" is item 2 and "On" is stored. The shown list must therefore keep the order
                // of the base list.
                const int32_t n = lists.IndexInList(entry.Value().ToText(), entry.Range());
                method.SetParamValue(i, kx::Variant(lists.ItemOfList(n, b.baseList)));
                method.Params()->Item(i)->SetRange(b.baseList);
            } else {
                method.SetParamValue(i, entry.Value());
            }
            // The caption goes on a clone, because the description added above is the one the
            // entry itself supplied.
            kx::ParamDescPtr d = method.Param(i)->Clone();
            d->SetCaption(b.caption);
            method.SetParam(i, d);
        }
        return 0;
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
}

int32_t MethodEntries::LoadEntries(kx::Method& method) const {
    int32_t result = 0;
    const auto& lists = kx::ListService::Instance();
    int32_t count = 0;
    try {
        count = method.ParamCount();
    } catch (const std::exception& e) {
        return NumberOf(e);
    }
    for (int32_t i = 1; i <= count; ++i) {
        // Caught for each parameter, so one that fails does not keep the rest from loading; the
        // last error is returned.
        try {
            const int32_t k = FindEntry(method.Param(i)->Key());
            // Parameters without a bound entry are skipped and do not count as errors.
            if (k < 1) continue;
            const EntryBinding& b = mEntries[static_cast<size_t>(k - 1)];
            if (b.baseList.empty()) {
                b.entry->SetValue(method.ParamValue(i));
            } else {
                // The reverse of StoreEntries: "On" is item 2 of "Off;On", so the entry shows item
                // 2 of its own range, "Ein".
                const int32_t n = lists.IndexInList(method.ParamValue(i).ToText(), b.baseList);
                b.entry->SetValue(kx::Variant(lists.ItemOfList(n, b.entry->Range())));
            }
        } catch (const std::exception& e) {
            result = NumberOf(e);
        }
    }
    return result;
}

kx::ResultDefListPtr MethodEntries::GetResultDefs() const {
    // Created on demand, so the caller gets a list even after ClearEntries. It is shared:
    // additions made through the pointer show up here.
    if (!mResultDefs) mResultDefs = std::make_shared<kx::ResultDefList>();
    return mResultDefs;
}

int32_t MethodEntries::EntryCount() const { return static_cast<int32_t>(mEntries.size()); }

const EntryBinding& MethodEntries::EntryAt(int32_t k) const {
    const auto& entries = mEntries;
    // With three bindings, k may be 1 to 3. The access below relies on Raise not returning.
    if (k < 1 || static_cast<size_t>(k) > entries.size()) {
        kx::ErrorService::Instance().Raise("Framework", "BadIndex",
                                           "entry binding " + std::to_string(k));
    }
    return entries[static_cast<size_t>(k - 1)];
}

int32_t DupIdCode() {
    // Lets the code be asked for on a thread where InitEntries has not run.
    EnsureMessages();
    return Reg().dupIdCode;
}

int32_t EmptyIdCode() {
    EnsureMessages();
    return Reg().emptyIdCode;
}

int32_t InvalidEntryCode() {
    EnsureMessages();
    return Reg().invalidEntryCode;
}

// Turns the message code into the error number that ValidateEntries returns; the two are different
// values.
int32_t InvalidEntryNumber() { return kx::ErrorService::Instance().ErrorNumber(InvalidEntryCode()); }

void RaiseInvalidEntry(const std::string& key) {
    EnsureMessages();
    kx::ErrorService::Instance().Raise("Method", "InvalidEntry", key);
}

// Position and SelectItem's argument count from 1 in the shown range, so code can compare choices
// without depending on the language of their words.
int32_t PositionOf(const kx::KxEntry& entry) {
    return kx::ListService::Instance().IndexInList(entry.Value().ToText(), entry.Range());
}

void SelectItem(kx::KxEntry& entry, int32_t position) {
    entry.SetValue(kx::Variant(kx::ListService::Instance().ItemOfList(position, entry.Range())));
}

}  // namespace ombrel
