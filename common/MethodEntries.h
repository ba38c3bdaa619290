#pragma once
// MethodEntries: the registry that ties entry fields of a setup page to parameters of a Method by
// key, and keeps the result definitions the module declares. Each control owns its registry
// (member mEntries): two controls on one thread never store each other's entries, and a control
// outlives another's release with all its bindings.
//
// Ownership: the entries belong to their form; the registry keeps plain pointers, valid until
// ClearEntries, InitEntries or DropEntriesOf the form that owns them.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/controls/KxEntry.h"
#include "platform/framework/Method.h"
#include "platform/framework/Results.h"

namespace ombrel {

// A text of the language tables by its key and default, so that it can be asked for again when
// the language changes.
struct LangText {
    std::string key;
    std::string defaultText;
    std::string Translated() const;  // in the current language
};

struct EntryBinding {
    kx::KxEntry* entry = nullptr;
    std::string baseList;  // a choice entry's Range as bound (base language); empty otherwise
    std::string caption;   // caption of the stored parameter, already translated
    const kx::Control* form = nullptr;  // the entry's top-level container when it was bound
    LangText captionText;  // where the caption came from; an empty key: a caption as given
};

class MethodEntries {
public:
    // Registers the messages "Method":"DupID", "EmptyID", "InvalidEntry", starts an empty result
    // list and drops all bindings.
    void InitEntries();
    // Drops every binding and the result list; only InitEntries may follow.
    void ClearEntries();
    // Drops the bindings of entries on `form`, the top-level container they were bound on; it
    // reads no entry, so the form's children may already be gone.
    void DropEntriesOf(const kx::Container& form);

    void AddResultDef(kx::ResultDefPtr def, const std::string& text, int32_t flag);
    // The same with the definition's caption and unit from the language tables: LocalizeTexts
    // translates them again.
    void AddResultDef(kx::ResultDefPtr def, const std::string& text, int32_t flag, LangText caption, LangText unit);
    // 0, or the "EmptyID" / "DupID" error number; nothing is bound on error.
    int32_t BindEntry(kx::KxEntry& entry, const std::string& key, const std::string& caption);
    // The same with the caption from the language tables: LocalizeTexts translates it again.
    int32_t BindEntry(kx::KxEntry& entry, const std::string& key, const LangText& caption);
    // After a language switch: the captions of the bindings and the captions and units of the
    // result definitions that came from the language tables, in the current language, as a
    // registry built now would hold them. The definitions are replaced by new objects, so that
    // results made with the old ones keep their texts.
    void LocalizeTexts();
    int32_t FindEntry(const std::string& key) const;  // 1..count, -1 when no entry has that ID
    int32_t ValidateEntries() const;                  // 0, or the "InvalidEntry" error number
    int32_t StoreEntries(kx::Method& method) const;   // 0, or the first error (nothing after it is written)
    int32_t LoadEntries(kx::Method& method) const;    // 0, or the last error met (loading goes on)
    kx::ResultDefListPtr GetResultDefs() const;       // the registry's own list, not a copy

    int32_t EntryCount() const;
    const EntryBinding& EntryAt(int32_t k) const;  // 1..EntryCount; Failure outside

private:
    struct ResultTexts {
        LangText caption, unit;  // empty keys: as given
    };
    std::vector<EntryBinding> mEntries;  // mEntries[k - 1] is binding k
    mutable kx::ResultDefListPtr mResultDefs;  // made on first use when InitEntries has not run
    std::vector<ResultTexts> mResultTexts;  // in the order of mResultDefs, as far as it was added here
};

// Message codes of the registry, registered on first use on the thread.
int32_t DupIdCode();
int32_t EmptyIdCode();
int32_t InvalidEntryCode();
int32_t InvalidEntryNumber();  // ErrorNumber(InvalidEntryCode())
// A choice entry's value as its 1-based place in the entry's list, and the item at a place chosen.
int32_t PositionOf(const kx::KxEntry& entry);
void SelectItem(kx::KxEntry& entry, int32_t position);

// Sets a flag for the life of the guard, and back to false however the scope ends.
class LoadingScope {
public:
    explicit LoadingScope(bool& flag) : mFlag(flag) { mFlag = true; }
    ~LoadingScope() { mFlag = false; }
    LoadingScope(const LoadingScope&) = delete;
    LoadingScope& operator=(const LoadingScope&) = delete;

private:
    bool& mFlag;
};

// Raises the "InvalidEntry" failure naming the entry (its key) in the detail.
[[noreturn]] void RaiseInvalidEntry(const std::string& key);

}  // namespace ombrel
