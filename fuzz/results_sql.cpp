// Hostile results files that SQLite itself accepts: the input is SQL run against a copy of a real
// results file (changed rows, tables, types, schema, pragmas), then the file is opened as a host
// would open it.

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ResultsWalk.h"
#include "platform/framework/AcqData.h"
#include "platform/framework/AppService.h"

namespace kxfuzz {

namespace {

constexpr std::string_view kTarget = "results_sql";

kx::ParamDescPtr Col(const std::string& key) {
    return std::make_shared<kx::ParamDesc>(key, kx::DataType::Double, key, "nm", kx::ControlType::Number, "0.0", "", "",
                                           true, false, false);
}

// A small real results file: a spectral run with two samples, instrument properties and a
// correction curve, written by the framework itself.
std::vector<char> MakeSeed() {
    const auto path = ScratchDir() / "seed.kxr";
    RemoveDatabase(path);
    {
        kx::Method m;
        m.SetName("seed");
        m.SetModuleTag("Ombrel3D");
        m.SetFormatTag("DRAVOmbrel3D:1.00.00");
        m.Params()->AddEntry(Col("ExWl"), 350.0);
        m.SetResultCount(1);
        m.SetResultDef(1, kx::AppService::Instance().NewResultDef("Int", kx::DataType::Double, "Int", "#", ""));
        m.SetTableCount(2);
        m.SetColCount(1, 1);
        m.SetColParam(1, 1, Col("WL"));
        m.SetRowCount(1, 8);
        for (int32_t p = 1; p <= 8; ++p) m.SetCell(1, 1, p, 400.0 + p);
        m.SetColCount(2, 1);
        m.SetColParam(2, 1, Col("ExWl"));
        m.SetRowCount(2, 3);
        for (int32_t e = 1; e <= 3; ++e) m.SetCell(2, 1, e, 330.0 + 10 * e);
        auto d = kx::AcqData::Create(path, "seed");
        d->SetMethod(m);
        kx::SampleInfo props;
        props.SetValue("InstSerial", "SIM-0001");
        d->SetInstProps(1, props);
        d->SetCorrectionCount(1);
        d->Correction(1)->SetName("EmCorr");
        d->Correction(1)->XData()->Values() = {250.0, 260.0};
        d->Correction(1)->YData()->Values() = {1.8, 1.7};
        for (int32_t s = 1; s <= 2; ++s) {
            kx::SampleInfo info;
            info.SetValue("SampleName", std::to_string(s).insert(0, 1, 'S'));
            d->AddSample(1, s, info);
            for (int32_t e = 1; e <= 3; ++e)
                for (int32_t p = 1; p <= (e == 3 ? 5 : 8); ++p) {
                    kx::DataVector v;
                    v.Values() = {100.0 * s + 10 * e + p};
                    d->StoreValue(s, p, e, 1, v, 0);
                }
            d->SetDone1(s, s == 1);
        }
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RemoveDatabase(path);
    if (bytes.empty()) {
        std::fprintf(stderr, "kx-fuzz: the seed results file could not be made\n");
        std::abort();
    }
    return bytes;
}

// The SQL stays inside its own file: no other database, no extension, no file written elsewhere.
int Authorize(void*, int action, const char* a, const char*, const char*, const char*) {
    if (action == SQLITE_ATTACH || action == SQLITE_DETACH) return SQLITE_DENY;
    if (action == SQLITE_FUNCTION && a && sqlite3_stricmp(a, "load_extension") == 0) return SQLITE_DENY;
    if (action == SQLITE_PRAGMA && a &&
        (sqlite3_stricmp(a, "temp_store_directory") == 0 || sqlite3_stricmp(a, "data_store_directory") == 0))
        return SQLITE_DENY;
    return SQLITE_OK;
}

// Bounds the work of one input, so that a recursive query cannot run for ever.
int Progress(void* counter) { return ++*static_cast<int*>(counter) > 20000; }

bool Contains(const std::string& text, std::string_view word) {
    auto it = std::search(text.begin(), text.end(), word.begin(), word.end(),
                          [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    return it != text.end();
}

}  // namespace

int FuzzResultsSql(const uint8_t* data, size_t size) {
    static const std::vector<char> seed = MakeSeed();
    const std::string sql(reinterpret_cast<const char*>(data), size);
    if (Contains(sql, "vacuum") && Contains(sql, "into")) return 0;  // would write another file
    const auto path = ScratchDir() / "hostile.kxr";
    RemoveDatabase(path);
    WriteFile(path, reinterpret_cast<const uint8_t*>(seed.data()), seed.size());

    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        int steps = 0;
        sqlite3_set_authorizer(db, Authorize, nullptr);
        sqlite3_progress_handler(db, 100, Progress, &steps);
        sqlite3_limit(db, SQLITE_LIMIT_LENGTH, 1 << 20);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    }
    sqlite3_close_v2(db);

    OpenAndWalkResults(kTarget, path);
    RemoveDatabase(path);
    return 0;
}

}  // namespace kxfuzz

KX_FUZZ_ENTRY(FuzzResultsSql)
