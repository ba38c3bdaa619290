/*
 * Loads an instrument description from a JSON file and implements checked 1-based access to
 * curves, keyed objects and pages, plus a list of denied rights. The loader tests the file, reads
 * it whole, parses it and fills a new object section by section, so a caller gets a complete
 * object or an exception. File problems and JSON errors alike end in one BadInstFile message that
 * names the path.
 */
#include "platform/framework/InstInfo.h"

#include <fstream>
#include <sstream>

#include "platform/framework/Internal.h"
#include "platform/framework/JsonValues.h"

namespace kx {

void InstInfo::AddProperty(ParamDescPtr desc, Variant value) {
    // A null descriptor is replaced by a default one, so the value is filed under the key a new
    // ParamDesc has.
    if (!desc) desc = std::make_shared<ParamDesc>();
    int32_t i = mProperties->IndexOf(desc->Key());
    if (i > 0) {
        // Replacing in place keeps the property at its position in the list.
        mProperties->SetParamAt(i, std::move(desc));
        mProperties->SetValueAt(i, std::move(value));
    } else {
        mProperties->AddEntry(std::move(desc), std::move(value));
    }
}

ResultCurvePtr InstInfo::Curve(int32_t i) const {
    detail::CheckIndex("curve", i, mCurves.size());
    return mCurves[static_cast<size_t>(i - 1)];
}

void InstInfo::Prepare(int32_t flag) {
    // Other flags change nothing. The list is emptied, not exchanged, so holders of the pointer
    // from Properties() see it empty too.
    if (flag == 0) mProperties->Clear();
}

std::shared_ptr<InstInfo> InstInfo::LoadFromFile(const std::filesystem::path& path) {
    // Raise throws, so nothing after a call of fail runs.
    auto fail = [&](const std::string& what) {
        ErrorService::Instance().Raise("Files", "BadInstFile", "'" + path.string() + "': " + what);
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) fail("no such file");
    auto size = std::filesystem::file_size(path, ec);
    if (ec) fail(ec.message());
    // Tested before reading, so an oversized file is never loaded into memory; exactly 67108864
    // bytes still pass.
    if (size > (64u << 20)) fail("file larger than 64 MiB");
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot be opened");
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) fail("the file is empty");
    auto info = std::make_shared<InstInfo>();
    try {
        json::Json j = json::Parse(text);
        json::RequireObject(j, "");
        // The format member may be absent, but when present it must match exactly.
        if (const json::Json* f = json::OptMember(j, "format"))
            if (!f->is_string() || f->get<std::string>() != "kx-instrument/1")
                json::Fail("format", "not an instrument description of format kx-instrument/1");
        info->mInstType = json::Text(j, "instType", "");
        info->mInstSerial = json::Text(j, "instSerial", "");
        // A missing setup or properties section leaves the empty list made with the object,
        // whereas instType and instSerial are required.
        if (const json::Json* s = json::OptMember(j, "setup")) info->mSetup = json::SampleInfoFromJson(*s, "setup");
        if (const json::Json* p = json::OptMember(j, "properties"))
            info->mProperties = json::SampleInfoFromJson(*p, "properties");
        if (const json::Json* c = json::OptMember(j, "curves")) {
            if (!c->is_array()) json::Fail("curves", "expected an array");
            for (size_t i = 0; i < c->size(); ++i)
                info->mCurves.push_back(json::CurveFromJson((*c)[i], "curves[" + std::to_string(i) + "]"));
        }
    } catch (const json::JsonError& e) {
        // The text of e starts with the place of the error, such as "curves[0]", when one is
        // known.
        fail(e.what());
    }
    return info;
}

bool Rights::IsAllowed(std::string_view object, std::string_view action) const {
    // The first matching entry decides. "*" is a wildcard only in a denied entry, so a denial of
    // ("*", "*") forbids everything, while asking for "*" matches just entries that hold "*".
    for (const auto& [o, a] : mDenied)
        if ((o == "*" || KeyEquals(o, object)) && (a == "*" || KeyEquals(a, action))) return false;
    return true;
}

void Rights::Deny(std::string object, std::string action) { mDenied.emplace_back(std::move(object), std::move(action)); }

const std::string& KeyedList::Key(int32_t i) const {
    detail::CheckIndex("item", i, mItems.size());
    return mItems[static_cast<size_t>(i - 1)].first;
}

ax::ObjectPtr KeyedList::Item(int32_t i) const {
    detail::CheckIndex("item", i, mItems.size());
    return mItems[static_cast<size_t>(i - 1)].second;
}

ax::ObjectPtr KeyedList::Find(std::string_view key) const {
    // Add accepts duplicate keys; the earliest entry wins here.
    for (const auto& [k, o] : mItems)
        if (KeyEquals(k, key)) return o;
    return nullptr;
}

void PageList::SetItem(int32_t i, std::string text) {
    detail::CheckIndex("page", i, mItems.size());
    mItems[static_cast<size_t>(i - 1)] = std::move(text);
}

const std::string& PageList::Item(int32_t i) const {
    detail::CheckIndex("page", i, mItems.size());
    return mItems[static_cast<size_t>(i - 1)];
}

}  // namespace kx
