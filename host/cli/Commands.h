#pragma once
// The subcommands of `ombrel`. Each returns the program's exit status.
#include <optional>
#include <string>
#include <vector>

namespace cli {

constexpr int kExitOk = 0;
constexpr int kExitMeasurement = 1;  // a measurement or instrument error
constexpr int kExitUsage = 2;        // bad usage or input
constexpr int kExitStopped = 130;

inline constexpr const char* kUsageHint = "Run with --help for usage";
// "ombrel: message", and for bad usage or input (kExitUsage) the hint to the help at its end.
std::string MessageText(int status, const std::string& message);
int Fail(int status, const std::string& message);  // prints MessageText on stderr
// Applies --lang; false (message printed) for a language without a table.
bool ApplyLanguage(const std::string& code);

struct MethodNewOptions {
    std::string module;
    std::vector<std::string> sets;
    std::string sweep;
    std::string entriesFile;
    std::string name;
    std::string instrumentFile;
    std::string output;
};
int MethodNew(const MethodNewOptions& o);

struct MethodShowOptions {
    std::string method;
    bool tables = false;
};
int MethodShow(const MethodShowOptions& o);

struct RunOptions {
    std::string method;
    std::string output;
    std::vector<std::string> samples;
    std::string samplesFile;
    int resType = 3;
    std::string table;
    std::string plot;
    std::string speed;
    std::string instrumentFile;
    std::string name;
    bool overwrite = false;
    bool noHeader = false;
    std::string push;  // the store to push the file to when the run ends
};
int Run(const RunOptions& o);

struct ResultsOptions {
    std::string results;
    int sample = 0;  // 0: all (or the only one)
    std::string format;
    std::string kind = "curves";
    bool maskScatter = false;
    double rayleighNm = 10;
    double ramanNm = 15;
    double ramanShiftCm1 = 3400;
    std::string scale = "linear";
    double clipPercent = 0;  // 0: automatic
    int contours = 0;
    std::string size;
    bool noHeader = false;
    std::string delimiter;  // "tab" or "comma"; "" from the file name
    std::string output;
};
int ResultsList(const ResultsOptions& o);
int ResultsShow(const ResultsOptions& o);
int ResultsExport(const ResultsOptions& o);
int ResultsPlot(const ResultsOptions& o);

struct EemOptions {
    std::string results;
    int sample = 0;
    std::string output;
    std::string blank;       // [FILE:]N
    std::string absorbance;  // CSV of wavelength and absorbance
    bool emissionCorrection = false;
    bool ramanNormalise = false;
    std::string ramanArea;   // "" : from the blank
    bool maskScatter = false;
    double rayleighNm = 10;
    double ramanNm = 15;
    double ramanShiftCm1 = 3400;
    bool indices = false;
    std::string plot;
    std::string scale = "linear";
    double clipPercent = 0;
    int contours = 0;
};
int Eem(const EemOptions& o);

// The shared results store.
int StoreInit(const std::string& url);
struct PushOptions {
    std::string results, to, all;
    bool pending = false;
};
int ResultsPush(const PushOptions& o);
struct StoreListOptions {
    std::string from, since, instrument, method, sample;
};
int ResultsListStore(const StoreListOptions& o);
// After `ombrel run --push URL`: pushes the file, or keeps the push pending when the store
// cannot take it; never changes the run's exit status.
void PushAfterRun(const std::string& file, const std::string& url);
// "" when the store address can be used, else the message (without any password).
std::string StoreUrlProblem(const std::string& url);

int Server(const std::vector<std::string>& args);
// ombrel config list | get KEY | set KEY VALUE | unset KEY
int ConfigCommand(const std::vector<std::string>& args);

}  // namespace cli
