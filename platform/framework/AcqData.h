#pragma once
// AcqData: the results container of a run. It keeps the container's name, a copy of the method,
// instrument properties, correction curves, the samples (result type, number, name, sample
// information, completion marks) and every stored value, in an SQLite results file.
//
// Stored values and completion marks wait in memory and are written in one transaction at each
// Commit, and at least once a second while they keep coming: a fast sweep pays for one durable
// commit a second, not one an entry. What was committed survives a crash or a killed process.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/framework/DataVector.h"
#include "platform/framework/Method.h"
#include "platform/framework/Results.h"
#include "platform/framework/SampleInfo.h"

namespace kx {

class AcqData : public ax::Object {
public:
    enum class Access { Read, Write };

    // A container in memory only (no file).
    AcqData();
    ~AcqData() override;  // commits what is pending
    // Creates a new results file; an empty or blank path fails, and so does an existing file
    // unless overwrite. The new file is written under a temporary name in the same folder and
    // takes its own name, replacing an older file, at the first successful commit that holds a
    // sample (at the latest when it is released): a container that never got that far leaves
    // the older file as it was.
    static std::shared_ptr<AcqData> Create(const std::filesystem::path& path, std::string name,
                                           bool overwrite = false);
    // Whether the file has its own name yet (always, for a file opened or in memory).
    bool Published() const;
    // Drops a new file that has not taken its name yet (a run that measured nothing), leaving an
    // older file of that name as it was; no effect once published. Nothing is written after it.
    void Discard();
    // Opens a results file after checking it (a Failure names the file and the problem). Readers
    // use Access::Read: the file is opened read-only and nothing in it changes, so another
    // user's file or one on a read-only disk is shown as well. Every reader of results files
    // goes through here, so every check and bound of a file from outside applies to it.
    static std::shared_ptr<AcqData> Open(const std::filesystem::path& path, Access access = Access::Read);
    const std::filesystem::path& Path() const;

    const std::string& Name() const;
    void SetName(std::string name);

    // The container's copy of the method (table 1 and 2, parameters); set by the host at the start.
    void SetMethod(const Method& method);  // stores a clone
    MethodPtr AcqMethod() const;
    int32_t RowCount(int32_t table) const { return AcqMethod()->RowCount(table); }
    int32_t ColCount(int32_t table) const { return AcqMethod()->ColCount(table); }
    Variant Cell(int32_t t, int32_t c, int32_t r) const { return AcqMethod()->Cell(t, c, r); }

    int32_t SetInstProps(int32_t index, const SampleInfo& props);  // 0 on success
    SampleInfoPtr InstProps(int32_t index) const;                  // nullptr when absent

    // Samples are addressed by result type and number (the host's sample number, 1..).
    void AddSample(ResType resType, int32_t sampleNo, const SampleInfo& info);
    int32_t Count1() const;  // number of samples of result type 1
    int32_t Count3() const;
    std::string Name1(int32_t index) const;
    std::string Name3(int32_t index) const;
    int32_t SampleCount(ResType resType) const;
    std::string SampleName(ResType resType, int32_t index) const;
    void GetSampleInfo(ResType resType, int32_t index, SampleInfo& info) const;

    // One value vector per (sample, point, entry): values[k] belongs to result definition k.
    void StoreValue(int32_t sampleNo, int32_t point, int32_t entry, ResType resType,
                    const DataVector& values, int32_t flag);
    // One value vector per (sample, entry), point 1.
    void StoreValues(int32_t sampleNo, int32_t entry, ResType resType, const DataVector& values,
                     int32_t flag);
    // Completion marks; written with the values.
    void SetDone1(int32_t sampleNo, bool done);
    void SetDone3(int32_t sampleNo, bool done);
    bool Done(ResType resType, int32_t sampleNo) const;
    // Writes everything stored so far in one transaction.
    void Commit();
    // Commits if the last commit is a second old or more.
    void CommitIfDue();
    // A mark of everything stored so far (values and completion marks); Written(mark) tells
    // whether a commit has taken all of it into the file.
    int64_t StoreMark() const;
    bool Written(int64_t mark) const;
    int64_t ValueCount(ResType resType, int32_t sampleNo) const;

    // x: wavelength table (table 1) for a spectral result, else column 1 of the entry table;
    // ys: one vector per entry (spectral) — y of result definition resultNo.
    void GetCurveSet(ResType resType, int32_t index, int32_t resultNo, DataVector& x, VectorList& ys) const;
    // A spectral result as GetCurveSet gives it, one spectrum at a time, never all of them at once:
    // x as there, then fn(entry, y) for each entry with stored values, in entry order (y may be
    // empty when its first point is missing); entries not called are those GetCurveSet gives empty.
    // A big sample is read ahead by several connections of the file; fn runs in the caller's thread.
    void ForEachSpectrum(ResType resType, int32_t index, int32_t resultNo, DataVector& x,
                         const std::function<void(int32_t entry, const std::vector<double>& y)>& fn) const;
    // Spectral: x = wavelengths, y = entry 1; intensity: x = entry column 1, y = value resultNo per entry.
    void GetCurve(ResType resType, int32_t index, int32_t resultNo, DataVector& x, DataVector& y) const;

    // Correction curves 1..CorrectionCount; growing adds empty curves.
    int32_t CorrectionCount() const;
    void SetCorrectionCount(int32_t n);
    ResultCurvePtr Correction(int32_t i) const;

    // The outcome of a run ("completed", "stopped", "failed: <text>"), recorded by the host.
    void SetRunOutcome(const std::string& outcome);
    std::string RunOutcome() const;
    // The run's identifier, a UUID given when the container was created; "" for a file written
    // before runs had one.
    const std::string& RunId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};
using AcqDataPtr = std::shared_ptr<AcqData>;

// Whether the text is a UUID in its usual form (8-4-4-4-12 lower-case hex digits).
bool IsRunId(const std::string& text);

}  // namespace kx
