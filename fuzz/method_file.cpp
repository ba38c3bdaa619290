// Method files from outside: loading either gives a method that saves and loads back unchanged,
// or fails with "Cannot read the method file"; nothing else. The same bytes are also read as an
// instrument description, the other JSON file a host takes from the user.

#include "fuzz/FuzzSupport.h"
#include "platform/framework/ErrorService.h"
#include "platform/framework/InstInfo.h"
#include "platform/framework/Method.h"

namespace kxfuzz {

namespace {
constexpr std::string_view kTarget = "method_file";

// Reads every part of a loaded method, as a module would.
void Walk(const kx::Method& m) {
    // Items are numbered from 1 up to and including the count. The values are dropped: the walk
    // only has to finish without an exception, which the caller would report.
    for (int32_t i = 1; i <= m.ParamCount(); ++i) {
        (void)m.Param(i)->Key();
        (void)m.ParamValue(i).Type();
    }
    for (int32_t i = 1; i <= m.ResultCount(); ++i) (void)m.GetResultDef(i)->Key();
    for (const auto& s : m.Settings()) (void)m.GetSetting(s.key, kx::Variant());
    // One budget for all tables together, so a file that claims huge tables cannot hold up the
    // run. Once it is spent, columns are still visited but no more cells are read.
    int64_t cellsLeft = 100000;
    for (int32_t t = 1; t <= m.TableCount(); ++t)
        for (int32_t c = 1; c <= m.ColCount(t); ++c) {
            (void)m.ColParam(t, c)->Key();
            for (int32_t r = 1; r <= m.RowCount(t) && cellsLeft-- > 0; ++r) (void)m.Cell(t, c, r).Type();
        }
    for (int32_t i = 1; i <= m.ViewCount(); ++i) (void)m.GetView(i);
    for (int32_t i = 1; i <= m.InstCount(); ++i) (void)m.InstProps(i)->Count();
}
// A file may be refused here, but only with BadInstFile; another error number or exception type is
// a failure. A refusal returns normally, so the method check still follows.
void LoadAsInstrumentDescription(const std::filesystem::path& path) {
    static const int32_t badFile = kx::ErrorService::Instance().NumberOf("Files", "BadInstFile");
    try {
        auto info = kx::InstInfo::LoadFromFile(path);
        for (int32_t i = 1; i <= info->CurveCount(); ++i) {
            auto c = info->Curve(i);
            if (c->XData()->Values().size() != c->YData()->Values().size())
                Fail(kTarget, "an instrument curve has x and y of different lengths");
        }
        (void)info->Setup()->Count();
        (void)info->Properties()->Count();
    } catch (const ax::Failure& f) {
        if (f.Number() != badFile) Fail(kTarget, "an instrument description failed unexpectedly: " + f.Description());
    } catch (const CheckFailed&) {
        // Passes a failed check on as it is, before the general handler below could report it as a
        // foreign exception.
        throw;
    } catch (const std::exception& e) {
        Fail(kTarget, std::string("an instrument description threw a foreign exception: ") + e.what());
    }
}
}  // namespace

int FuzzMethodFile(const uint8_t* data, size_t size) {
    static const int32_t badFile = kx::ErrorService::Instance().NumberOf("Files", "BadMethodFile");
    const auto path = ScratchDir() / "method.kxm.json";
    WriteFile(path, data, size);
    LoadAsInstrumentDescription(path);
    kx::MethodPtr m;
    try {
        m = kx::Method::LoadFromFile(path);
    } catch (const ax::Failure& f) {
        if (f.Number() != badFile) Fail(kTarget, "load failed with an unexpected error: " + f.Description());
        // A refusal must carry the full path in its text, not just the right number.
        if (f.Description().find(path.string()) == std::string::npos)
            Fail(kTarget, "the error does not name the file: " + f.Description());
        return 0;
    } catch (const std::exception& e) {
        Fail(kTarget, std::string("load threw a foreign exception: ") + e.what());
    }
    if (!m) Fail(kTarget, "load gave no method and no error");

    std::string saved, again;
    try {
        // The walk stands inside the try, so a method that loads but throws when read counts as a
        // failure.
        Walk(*m);
        saved = m->ToJson();
        // The saved text is compared with that of its own reloaded copy, not with the input bytes,
        // so the input may differ in layout from what ToJson writes.
        kx::MethodPtr back = kx::Method::FromJson(saved, "saved copy");
        again = back->ToJson();
        if (m->Clone()->ToJson() != saved) Fail(kTarget, "a clone saves differently from its original");
    } catch (const CheckFailed&) {
        throw;
    } catch (const std::exception& e) {
        Fail(kTarget, std::string("a loaded method does not save and load back: ") + e.what());
    }
    if (again != saved) Fail(kTarget, "saving, loading and saving again changes the file:\n" + saved + "\n---\n" + again);
    return 0;
}

}  // namespace kxfuzz

KX_FUZZ_ENTRY(FuzzMethodFile)
