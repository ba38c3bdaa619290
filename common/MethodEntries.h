#pragma once
// MethodEntries: the registry that ties entry fields of a setup page to parameters of a Method by
// key, and keeps the result definitions the module declares. One registry per thread and library
// (a thread_local of the static common library, compiled into each plug-in): every control on the
// thread shares it, and a control created later takes it over with InitEntries.
//
// Ownership: the entries belong to their form; the registry keeps plain pointers, valid until
// ClearEntries, InitEntries or DropEntriesOf the form that owns them.

#include <cstdint>
#include <string>

#include "platform/controls/KxEntry.h"
#include "platform/framework/Method.h"
#include "platform/framework/Results.h"

namespace ombrel {

struct EntryBinding {
    kx::KxEntry* entry = nullptr;
    std::string baseList;  // a choice entry's Range as bound (base language); empty otherwise
    std::string caption;   // caption of the stored parameter, already translated
    const kx::Control* form = nullptr;  // the entry's top-level container when it was bound
};

// Registers the messages "Method":"DupID", "EmptyID", "InvalidEntry", starts an empty result list
// and drops all bindings.
void InitEntries();
// Drops every binding and the result list; only InitEntries may follow.
void ClearEntries();
// Drops the bindings of entries on `form`, the top-level container they were bound on. A control
// calls it when it goes away, so that another control on the thread never meets its dead entries;
// it reads no entry, so the form's children may already be gone.
void DropEntriesOf(const kx::Container& form);

void AddResultDef(kx::ResultDefPtr def, const std::string& text, int32_t flag);
// 0, or the "EmptyID" / "DupID" error number; nothing is bound on error.
int32_t BindEntry(kx::KxEntry& entry, const std::string& key, const std::string& caption);
int32_t FindEntry(const std::string& key);  // 1..count, -1 when no entry has that ID
int32_t ValidateEntries();                  // 0, or the "InvalidEntry" error number
int32_t StoreEntries(kx::Method& method);   // 0, or the first error (nothing after it is written)
int32_t LoadEntries(kx::Method& method);    // 0, or the last error met (loading goes on)
kx::ResultDefListPtr GetResultDefs();       // the registry's own list, not a copy

int32_t EntryCount();
const EntryBinding& EntryAt(int32_t k);  // 1..EntryCount; Failure outside

// Message codes registered by InitEntries (registering them if it has not run on this thread).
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
