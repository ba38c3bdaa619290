#pragma once
// LanguageService: translations from language tables shipped as files, the text table of forms
// and controls, and applying texts to controls by property name. One object per thread.
//
// Language files: <dir>/<code>.json, dir = $KX_LANG_DIR or ../share/lang beside the program.
// The language is picked by SetLanguage, else $KX_LANG, else "en".

#include <memory>
#include <string>
#include <vector>

#include "platform/framework/LateBound.h"
#include "platform/framework/Types.h"

namespace kx {

// One node of the text table: the root (forms), a form (controls) or a control (property texts).
class TextNode : public ax::Object {
public:
    int32_t FindForm(std::string_view formKey) const;  // root: index of the form, -1 when absent
    std::shared_ptr<TextNode> FormNode(int32_t index) const;
    // A form's control entry by name and control-array index text ("" when not in an array).
    std::shared_ptr<TextNode> ControlNode(std::string_view name, std::string_view index) const;
    int32_t TextCount() const { return static_cast<int32_t>(mTexts.size()); }
    const std::string& PropName(int32_t k) const;  // 1..TextCount
    const std::string& PropText(int32_t k) const;

    // Building (language service, tests).
    std::string key;
    std::vector<std::pair<std::string, std::string>> mTexts;
    std::vector<std::shared_ptr<TextNode>> children;
};
using TextNodePtr = std::shared_ptr<TextNode>;

class LanguageService {
public:
    static LanguageService& Instance();

    // The text in the current language; the default when none; the key when the default is empty.
    std::string Translate(std::string_view key, std::string_view defaultText = "") const;
    // The key whose text in the current language is `text`, so that a text already translated can
    // be translated again into another language. Among several keys one that is its own English
    // text wins; "" when no key gives it.
    std::string TextKey(std::string_view text) const;
    TextNodePtr GetTextTable() const;
    // Sets one property of a control by name; Failure when the control lacks it.
    void ApplyText(NamedControl& control, std::string_view propName, std::string_view text) const;
    // Translates a dialog form from the text table entry of its form key.
    void LocalizeForm(ControlContainer& form) const;

    void SetLanguage(std::string_view code);  // "en", "de"; loads <code>.json
    const std::string& Language() const;
    std::vector<std::string> AvailableLanguages() const;
    // What a language calls itself ("Deutsch"), from its table; the code when the table names none.
    std::string LanguageName(std::string_view code) const;

private:
    LanguageService();
    struct Impl;
    std::shared_ptr<Impl> mImpl;
};

}  // namespace kx
