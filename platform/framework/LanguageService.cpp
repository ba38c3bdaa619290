/*
 * Loads JSON language tables from one directory and translates texts, looks up the key behind a
 * translated text, and fills the controls of a form. LoadTable turns a file into a flat
 * key-to-text map, which Translate and TextKey search, and a tree of forms, controls and property
 * texts, which LocalizeForm walks. The service keeps two tables, the current language and English;
 * SetLanguage replaces the current one and Translate falls back to the English one. The directory
 * is settled once, in the constructor, and every later load builds its path from it.
 */
#include "platform/framework/LanguageService.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/framework/Internal.h"
#include "platform/framework/JsonValues.h"

namespace kx {

namespace {
namespace fs = std::filesystem;

// Resolves the link to the running binary, so the result does not depend on the working directory.
// On failure the path is empty, and the candidates in FindLangDir then become relative to the
// working directory.
fs::path ProgramDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// The first match wins. KX_LANG_DIR is taken without checking that it exists, while the other
// candidates must be directories. When none is, the path beside the program is returned anyway, so
// that later load errors name a concrete place.
fs::path FindLangDir() {
    if (const char* env = std::getenv("KX_LANG_DIR"); env && *env) return env;
    std::error_code ec;
    const fs::path installed = ProgramDir() / ".." / "share" / "ombrel" / "lang";
    if (fs::is_directory(installed, ec)) return installed.lexically_normal();
    fs::path beside = ProgramDir() / ".." / "share" / "lang";
    if (fs::is_directory(beside, ec)) return beside.lexically_normal();
#ifdef KX_BUILD_LANG_DIR
    if (fs::is_directory(KX_BUILD_LANG_DIR, ec)) return KX_BUILD_LANG_DIR;
#endif
    return beside.lexically_normal();
}

// The code becomes a file name under the language directory, so dots and slashes must stay out:
// "pt-BR" passes, "../x" does not.
bool ValidCode(std::string_view code) {
    if (code.empty() || code.size() > 16) return false;
    return std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

struct Table {
    std::string name;  // the language's own name for itself ("Deutsch")
    std::map<std::string, std::string> texts;
    // Starts as an empty node, so a file without "forms" gives a tree with no children instead of
    // a null pointer. Copying a Table copies the texts but shares this tree.
    TextNodePtr root = std::make_shared<TextNode>();
};

// Throws json::JsonError naming what is wrong; never touches ErrorService, which may be the caller.
Table LoadTable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw json::JsonError("cannot open " + file.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    json::Json j = json::Parse(ss.str());
    json::RequireObject(j, "");
    Table t;
    // Each of the three sections may be missing and then stays empty, but one of the wrong type
    // rejects the whole file.
    if (const json::Json* name = json::OptMember(j, "name")) {
        if (!name->is_string()) json::Fail("name", "expected a text");
        t.name = name->get<std::string>();
    }
    if (const json::Json* texts = json::OptMember(j, "texts")) {
        json::RequireObject(*texts, "texts");
        for (const auto& [k, v] : texts->items()) {
            if (!v.is_string()) json::Fail("texts." + k, "expected a text");
            t.texts[k] = v.get<std::string>();
        }
    }
    if (const json::Json* forms = json::OptMember(j, "forms")) {
        json::RequireObject(*forms, "forms");
        for (const auto& [formKey, controls] : forms->items()) {
            json::RequireObject(controls, "forms." + formKey);
            auto form = std::make_shared<TextNode>();
            form->key = formKey;
            for (const auto& [ctlKey, props] : controls.items()) {
                std::string p = "forms." + formKey + "." + ctlKey;
                json::RequireObject(props, p);
                auto ctl = std::make_shared<TextNode>();
                // ControlNode always searches for name, bar, index, so a key written without a bar
                // gets one: "OK" is stored as "OK|", while "Opt|2" stays as it is.
                ctl->key = ctlKey.find('|') == std::string::npos ? ctlKey + "|" : ctlKey;
                for (const auto& [prop, text] : props.items()) {
                    if (!text.is_string()) json::Fail(p + "." + prop, "expected a text");
                    ctl->mTexts.emplace_back(prop, text.get<std::string>());
                }
                form->children.push_back(std::move(ctl));
            }
            t.root->children.push_back(std::move(form));
        }
    }
    return t;
}
}  // namespace

int32_t TextNode::FindForm(std::string_view formKey) const {
    for (size_t i = 0; i < children.size(); ++i)
        if (KeyEquals(children[i]->key, formKey)) return static_cast<int32_t>(i + 1);
    return kNotFound;
}

std::shared_ptr<TextNode> TextNode::FormNode(int32_t index) const {
    detail::CheckIndex("form", index, children.size());
    return children[static_cast<size_t>(index - 1)];
}

std::shared_ptr<TextNode> TextNode::ControlNode(std::string_view name, std::string_view index) const {
    // Builds the same form of key that LoadTable stores: "Opt" with "2" gives "Opt|2", and "OK"
    // with an empty index gives "OK|".
    std::string key = std::string(name) + "|" + std::string(index);
    for (const auto& c : children)
        if (KeyEquals(c->key, key)) return c;
    return nullptr;
}

const std::string& TextNode::PropName(int32_t k) const {
    detail::CheckIndex("text", k, mTexts.size());
    return mTexts[static_cast<size_t>(k - 1)].first;
}

const std::string& TextNode::PropText(int32_t k) const {
    detail::CheckIndex("text", k, mTexts.size());
    return mTexts[static_cast<size_t>(k - 1)].second;
}

struct LanguageService::Impl {
    fs::path dir;
    std::string code = "en";
    Table current;
    Table english;  // a short key missing in another language still reads as English
};

LanguageService& LanguageService::Instance() {
    // Each thread loads its own tables on first use, so SetLanguage changes the language of the
    // calling thread only.
    thread_local LanguageService service;
    return service;
}

LanguageService::LanguageService() : mImpl(std::make_shared<Impl>()) {
    mImpl->dir = FindLangDir();
    try {
        mImpl->english = LoadTable(mImpl->dir / "en.json");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx: no English language table (%s); texts stay untranslated\n", e.what());
    }
    // Set before KX_LANG is tried, so that a language that fails to load leaves English and the
    // code "en" in force.
    mImpl->current = mImpl->english;
    const char* env = std::getenv("KX_LANG");
    std::string wanted = env && *env ? env : "en";
    if (wanted != "en") {
        try {
            if (!ValidCode(wanted)) throw json::JsonError("invalid language code");
            mImpl->current = LoadTable(mImpl->dir / (wanted + ".json"));
            mImpl->code = wanted;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kx: language \"%s\" not available (%s); using English\n", wanted.c_str(), e.what());
        }
    }
}

// A non-empty default outranks the English table. If German lacks "Run", Translate("Run", "Start")
// gives "Start", while Translate("Run") gives the English text, or "Run" when English lacks it
// too. An entry with an empty text counts as found and is returned empty.
std::string LanguageService::Translate(std::string_view key, std::string_view defaultText) const {
    auto it = mImpl->current.texts.find(std::string(key));
    if (it != mImpl->current.texts.end()) return it->second;
    if (!defaultText.empty()) return std::string(defaultText);
    it = mImpl->english.texts.find(std::string(key));
    if (it != mImpl->english.texts.end()) return it->second;
    return std::string(key);
}

std::string LanguageService::TextKey(std::string_view text) const {
    const std::string wanted(text);
    if (auto it = mImpl->current.texts.find(wanted); it != mImpl->current.texts.end() && it->second == wanted)
        return wanted;
    std::string first;
    // Keys come in sorted order. Suppose "BtnQuit" and "Quit" both read "Beenden", and both are
    // "Quit" in English: "BtnQuit" is only remembered in first, then "Quit" is returned because it
    // equals its English text.
    for (const auto& [key, value] : mImpl->current.texts) {
        if (value != wanted) continue;
        auto en = mImpl->english.texts.find(key);
        // A key absent from the English table counts as its own English text, since Translate
        // falls back to the key itself.
        if (en == mImpl->english.texts.end() || en->second == key) return key;
        if (first.empty()) first = key;
    }
    return first;
}

TextNodePtr LanguageService::GetTextTable() const { return mImpl->current.root; }

void LanguageService::ApplyText(NamedControl& control, std::string_view propName, std::string_view text) const {
    control.SetProperty(propName, Variant(std::string(text)));
}

// A form without an entry in the table keeps its texts, and so does a control without one.
// Controls are counted from 0, but forms and property texts from 1.
void LanguageService::LocalizeForm(ControlContainer& form) const {
    const TextNodePtr& root = mImpl->current.root;
    int32_t f = root->FindForm(form.FormKey());
    if (f < 1) return;
    TextNodePtr formNode = root->FormNode(f);
    for (int32_t i = 0; i < form.ControlCount(); ++i) {
        NamedControl& ctl = form.ControlAt(i);
        // A negative index means the control is in no array and gives the empty index text that
        // ControlNode expects.
        std::string index = ctl.Index() < 0 ? std::string() : std::to_string(ctl.Index());
        TextNodePtr node = formNode->ControlNode(ctl.Name(), index);
        if (!node) continue;
        for (int32_t k = 1; k <= node->TextCount(); ++k) {
            try {
                ApplyText(ctl, node->PropName(k), node->PropText(k));
            } catch (const Failure&) {
                // A text for a property this control lacks leaves the dialog usable.
            }
        }
    }
}

void LanguageService::SetLanguage(std::string_view code) {
    std::string c(code);
    if (!ValidCode(c)) ErrorService::Instance().Raise("Framework", "BadLanguage", "invalid language code '" + c + "'");
    fs::path file = mImpl->dir / (c + ".json");
    std::error_code ec;
    if (!fs::is_regular_file(file, ec))
        ErrorService::Instance().Raise("Framework", "BadLanguage", "no table " + file.string());
    try {
        // Loaded into a local first, so a broken file leaves the previous table and code
        // untouched.
        Table t = LoadTable(file);
        // Loading English again also refreshes the fallback table. The copy has to come before the
        // move below, which empties t.
        if (c == "en") mImpl->english = t;
        mImpl->current = std::move(t);
        mImpl->code = c;
    } catch (const json::JsonError& e) {
        ErrorService::Instance().Raise("Framework", "BadLanguage", file.string() + ": " + e.what());
    }
}

const std::string& LanguageService::Language() const { return mImpl->code; }

// The current language answers from memory; for another code the whole table is read and parsed on
// each call. An invalid code is returned as given, without opening a file.
std::string LanguageService::LanguageName(std::string_view code) const {
    const std::string c(code);
    if (c == mImpl->code && !mImpl->current.name.empty()) return mImpl->current.name;
    try {
        if (ValidCode(c)) {
            Table t = LoadTable(mImpl->dir / (c + ".json"));
            if (!t.name.empty()) return t.name;
        }
    } catch (const std::exception&) {
        // An unreadable table has no name to offer; its code stands for it.
    }
    return c;
}

// Lists file names without opening them, so a listed code can still be refused by SetLanguage. If
// the directory cannot be opened the list is empty. Sorting is needed because directory order is
// unspecified.
std::vector<std::string> LanguageService::AvailableLanguages() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mImpl->dir, ec))
        if (e.path().extension() == ".json") out.push_back(e.path().stem().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace kx
