// ombrel: the command-line host of the acquisition plug-ins.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "host/cli/Commands.h"
#include "host/cli/Common.h"
#include "host/core/UserConfig.h"
#include "platform/framework/LanguageService.h"

namespace {

// Shown in the help of the program, of run and of eem; the numbers have to agree with the kExit
// constants the commands return.
const char* kFooter =
    "Exit status: 0 done, 1 measurement or instrument error, 2 bad usage or input, 130 stopped.";

}  // namespace

// Works in three stages: declare the options, parse, then call the one command chosen. Each
// add_option binds a reference to a local variable that the parser fills later, so the option
// structs must live in this function until the parse is over. Checks that need a single option are
// declared with it; checks across options mostly follow in the dispatch or in the command.
int main(int argc, char** argv) {
    CLI::App app{"ombrel: make methods, run them on the instrument, read the results files."};
    // Gives parse errors the same form as the commands' own messages, instead of the library's
    // default text.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return cli::MessageText(cli::kExitUsage, e.what()) + "\n";
    });
    // Exactly one subcommand must be given; a bare "ombrel" is a parse error. The same call on
    // method, results and store demands one of their own subcommands.
    app.require_subcommand(1);
    app.footer(kFooter);
    std::string lang;
    app.add_option("--lang", lang, "language of captions and status texts (en, de)");

    // ombrel method new|show
    auto* method = app.add_subcommand("method", "make or show a method file");
    method->require_subcommand(1);
    // An option unknown to a subcommand is passed up to its parent. Both levels need this for
    // "ombrel method new --lang de" to work: new hands --lang to method, and method hands it to
    // the program.
    method->fallthrough();
    cli::MethodNewOptions mn;
    auto* mnew = method->add_subcommand("new", "make a method the way a user does on the setup page");
    mnew->fallthrough();
    // check() only tests the text and does not rewrite it. With ignore_case "Spectral" is accepted
    // and reaches the command spelled that way, so the command must compare without regard to case
    // too. The same holds for the other ignore_case options below.
    mnew->add_option("--module", mn.module, "spectral (a scan per entry) or intensity (a reading per entry)")
        ->required()
        ->check(CLI::IsMember({"spectral", "intensity"}, CLI::ignore_case));
    // An option bound to a vector would otherwise go on taking the words that follow it.
    // expected(1) limits each --set to one value, and TakeAll collects the repeated ones in the
    // order given.
    mnew->add_option("--set", mn.sets,
                     "KEY=VALUE into a setup entry (ScanType, WLStart, WLEnd, WLSpeed, WLStep, ParamMode, AutoLamp) "
                     "or an instrument parameter (ExWl, EmWl, ExSlit, EmSlit, ...); repeatable")
        ->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    mnew->add_option("--sweep", mn.sweep, "KEY:START:END:STEP into the equidistant entry row");
    mnew->add_option("--entries", mn.entriesFile,
                     "CSV file for the flexible entry grid: a header line of parameter keys (or captions, as "
                     "results export writes them), one line per entry")
        ->check(CLI::ExistingFile);
    mnew->add_option("--name", mn.name, "name of the method");
    mnew->add_option("--instrument", mn.instrumentFile, "instrument description (default: the simulated instrument)")
        ->check(CLI::ExistingFile);
    mnew->add_option("-o,--output", mn.output, "method file to write")->required();
    // Giving both is a parse error. get_option looks an option up by name and throws when it is
    // not there, so this line has to come after both are added.
    mnew->get_option("--sweep")->excludes(mnew->get_option("--entries"));

    cli::MethodShowOptions ms;
    auto* mshow = method->add_subcommand("show", "print a method as the \"Copy Method\" text");
    mshow->fallthrough();
    mshow->add_option("METHOD", ms.method, "method file, or a results file (the method it was measured with)")
        ->required();
    mshow->add_flag("--tables", ms.tables, "also print the method's tables");

    // ombrel run
    cli::RunOptions ro;
    auto* run = app.add_subcommand("run", "run a method on the instrument, one sample after the other");
    run->fallthrough();
    run->add_option("METHOD", ro.method, "method file")->required();
    run->add_option("-o,--output", ro.output, "results file to create")->required();
    // One value per --sample, as for --set: without expected(1), "--sample S1 METHOD -o FILE"
    // could take the method file for a second sample. The order given is the measuring order.
    run->add_option("--sample", ro.samples, "NAME or NAME=CONCENTRATION; repeatable, in measuring order")->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    run->add_option("--samples", ro.samplesFile, "file with one sample per line (NAME or NAME=CONCENTRATION)")
        ->check(CLI::ExistingFile);
    run->add_option("--restype", ro.resType, "result type: 1 standard (its concentration sets the simulated signal), "
                                             "2, or 3 sample (default)")
        ->check(CLI::IsMember({1, 2, 3}));
    run->add_option("--table", ro.table, "also write the result table (.tsv or .csv)");
    run->add_option("--plot", ro.plot, "also write the result curves (.png or .svg)");
    // Kept as text because "max" is allowed beside numbers. An empty value means "not given" and
    // is what lets the configured speed take effect after the parse.
    run->add_option("--speed", ro.speed, "simulation speed: N times real time, or max (no waiting)");
    run->add_option("--instrument", ro.instrumentFile, "instrument description (default: the simulated instrument)")
        ->check(CLI::ExistingFile);
    run->add_option("--name", ro.name, "name of the results container (default: the file's name)");
    run->add_flag("--overwrite", ro.overwrite, "replace an existing results file");
    run->add_option("--push", ro.push, "when the run ends, push the file to this store (a postgresql:// URL); "
                                       "kept pending when it cannot be reached");
    run->add_flag("--no-header", ro.noHeader, "--table without the \"# key: value\" lines of metadata");
    run->footer(kFooter);

    // ombrel results list|export|plot
    auto* results = app.add_subcommand("results", "read a results file");
    results->require_subcommand(1);
    results->fallthrough();
    // One object each for list, show, export and plot, so an option bound for one of them cannot
    // touch the values of another.
    cli::ResultsOptions rl, rs, re, rp;
    auto* rlist = results->add_subcommand("list", "container, method and samples of a results file");
    rlist->fallthrough();
    // Not required here, since --from can take its place; the dispatch below insists on exactly
    // one of the two.
    rlist->add_option("RESULTS", rl.results, "results file, or URL#RUN-ID");
    cli::StoreListOptions sl;
    rlist->add_option("--from", sl.from, "list the runs of this store instead (a postgresql:// URL)");
    rlist->add_option("--since", sl.since, "with --from: runs created on or after this date (2026-12-01)");
    rlist->add_option("--instrument", sl.instrument, "with --from: runs of instruments whose name or id holds NAME");
    rlist->add_option("--method", sl.method, "with --from: runs of methods whose name holds TEXT");
    rlist->add_option("--sample", sl.sample, "with --from: runs with a sample whose name holds TEXT");
    cli::PushOptions po;
    auto* rpush = results->add_subcommand("push", "copy results files into the shared store (PostgreSQL)");
    rpush->fallthrough();
    // None of the push options is required by the parser: which of them go together is checked in
    // ResultsPush.
    rpush->add_option("RESULTS", po.results, "results file");
    rpush->add_option("--to", po.to, "the store: a postgresql:// URL or a libpq connection string");
    rpush->add_option("--all", po.all, "push every results file of this folder");
    rpush->add_flag("--pending", po.pending, "retry the pushes of `ombrel run --push` that could not reach the store");
    auto* rshow = results->add_subcommand("show", "the run as a person reads it: method, settings, instrument, "
                                                  "samples with their times, correction curves");
    rshow->fallthrough();
    rshow->add_option("RESULTS", rs.results, "results file, or URL#RUN-ID")->required();

    // Adds the same scatter options to export and plot. The references are kept beyond this call,
    // so the object passed in must outlive the parse. eem has its own option struct and declares
    // these options again; a change here usually belongs there too.
    auto addMask = [](CLI::App* c, cli::ResultsOptions& o) {
        c->add_flag("--mask-scatter", o.maskScatter, "blank the first- and second-order Rayleigh and Raman bands");
        c->add_option("--rayleigh-width", o.rayleighNm, "nm blanked on either side of a Rayleigh line (default 10)")
            ->check(CLI::NonNegativeNumber);
        c->add_option("--raman-width", o.ramanNm, "nm blanked on either side of a Raman band (default 15)")
            ->check(CLI::NonNegativeNumber);
        // The shift is in wavenumbers, so the band's distance in nm grows with the excitation
        // wavelength. Excited at 350 nm, or 28571 cm-1, water scatters at 28571 - 3400 = 25171
        // cm-1, which is about 397 nm.
        c->add_option("--raman-shift", o.ramanShiftCm1, "Raman shift of the solvent in cm-1 (default 3400, water)")
            ->check(CLI::Range(100.0, 5000.0));
    };
    auto* rexport = results->add_subcommand("export", "write the result table or the excitation-emission matrix");
    rexport->fallthrough();
    rexport->add_option("RESULTS", re.results, "results file, or URL#RUN-ID")->required();
    // Samples are counted from 1 as the list shows them, so 0 is refused at the parse.
    rexport->add_option("--sample", re.sample, "sample number as listed (default: all; eem: the only one)")
        ->check(CLI::PositiveNumber);
    rexport->add_option("--format", re.format,
                        "tsv, csv (the result table), long (one row per stored value) or eem (the matrix and its "
                        "sidecar FILE.json); default: from the file name, else tsv")
        ->check(CLI::IsMember({"tsv", "csv", "eem", "long"}, CLI::ignore_case));
    rexport->add_option("--delimiter", re.delimiter, "tab or comma (default: comma for a .csv name, else tab)")
        ->check(CLI::IsMember({"tab", "comma"}, CLI::ignore_case));
    rexport->add_flag("--no-header", re.noHeader, "leave out the \"# key: value\" lines of metadata");
    addMask(rexport, re);
    // Required even for standard output, which has to be asked for with "-".
    rexport->add_option("-o,--output", re.output, "file to write, - for standard output")->required();

    auto* rplot = results->add_subcommand("plot", "draw the result curves or a colour map");
    rplot->fallthrough();
    rplot->add_option("RESULTS", rp.results, "results file, or URL#RUN-ID")->required();
    rplot->add_option("--sample", rp.sample, "sample number as listed (default: all; map: the only one)")
        ->check(CLI::PositiveNumber);
    rplot->add_option("--kind", rp.kind, "curves (default) or map")
        ->check(CLI::IsMember({"curves", "map"}, CLI::ignore_case));
    // Called between the other options because help lists them in the order they are added.
    addMask(rplot, rp);
    rplot->add_option("--scale", rp.scale, "map colour scale: linear (default) or log")
        ->check(CLI::IsMember({"linear", "log"}, CLI::ignore_case));
    rplot->add_option("--clip", rp.clipPercent,
                      "map: top of the colour scale as a percentile of the values (default: the largest value "
                      "outside the scatter bands)")
        ->check(CLI::Range(1.0, 100.0));
    rplot->add_option("--contours", rp.contours, "map: N contour lines (default 0)")->check(CLI::Range(0, 50));
    rplot->add_option("--size", rp.size, "picture size in pixels, WIDTHxHEIGHT");
    rplot->add_option("-o,--output", rp.output, "picture to write (.png or .svg)")->required();

    // ombrel eem
    cli::EemOptions eo;
    auto* eem = app.add_subcommand("eem", "one sample's excitation-emission matrix, corrected, with its sidecar, "
                                          "map and indices");
    eem->fallthrough();
    eem->add_option("RESULTS", eo.results, "results file, or URL#RUN-ID")->required();
    eem->add_option("--sample", eo.sample, "sample number as listed (default: the only one)")
        ->check(CLI::PositiveNumber);
    // Optional, unlike the output of export and plot: eem can be run just for its indices or its
    // map.
    eem->add_option("-o,--output", eo.output, "matrix to write (CSV; the sidecar goes to FILE.json)");
    // "3" means sample 3 of the file being read, "water.db:3" sample 3 of another file.
    eem->add_option("--blank", eo.blank, "[FILE:]N: the water blank, sample N as listed of this file or of FILE");
    eem->add_option("--absorbance", eo.absorbance, "CSV of wavelength (nm) and absorbance (1 cm cell): inner-filter "
                                                   "correction");
    eem->add_flag("--emission-correction", eo.emissionCorrection,
                  "multiply by the stored emission correction curve (EMCorrID)");
    // The value may be left out: alone, the option takes the Raman area from the blank; with a
    // number, it uses that number. As the value cannot show whether the option was given, the
    // dispatch counts its occurrences.
    eem->add_option("--raman-normalise", eo.ramanArea,
                    "divide by the water Raman area of the blank (ex 350 nm, em 371-428 nm), or by AREA: Raman units")
        ->expected(0, 1)
        ->type_name("[AREA]");
    eem->add_flag("--mask-scatter", eo.maskScatter, "blank the first- and second-order Rayleigh and Raman bands");
    eem->add_option("--rayleigh-width", eo.rayleighNm, "nm blanked on either side of a Rayleigh line (default 10)")
        ->check(CLI::NonNegativeNumber);
    eem->add_option("--raman-width", eo.ramanNm, "nm blanked on either side of a Raman band (default 15)")
        ->check(CLI::NonNegativeNumber);
    eem->add_option("--raman-shift", eo.ramanShiftCm1, "Raman shift of the solvent in cm-1 (default 3400, water)")
        ->check(CLI::Range(100.0, 5000.0));
    eem->add_flag("--indices", eo.indices, "print FI, HIX, BIX and the peaks B, T, A, M, C (and add them to the sidecar)");
    eem->add_option("--plot", eo.plot, "also draw the corrected matrix as a map (.png or .svg)");
    eem->add_option("--scale", eo.scale, "map colour scale: linear (default) or log")
        ->check(CLI::IsMember({"linear", "log"}, CLI::ignore_case));
    eem->add_option("--clip", eo.clipPercent, "map: top of the colour scale as a percentile (default: automatic)")
        ->check(CLI::Range(1.0, 100.0));
    eem->add_option("--contours", eo.contours, "map: N contour lines (default 0)")->check(CLI::Range(0, 50));
    eem->footer(kFooter);
    // ombrel config set|get|unset|list
    auto* config = app.add_subcommand("config", "show or change the user's settings (" +
                                                    host::UserConfig::File().string() + ")");
    config->footer("Settings: AutoClearResults (true, false), Language (en, de), Instrument (FILE), Speed (N or max).\n"
                   "  ombrel config list | get KEY | set KEY VALUE | unset KEY");
    std::vector<std::string> configArgs;
    // Takes all the words after config as they come, for example set, Language, de; ConfigCommand
    // sorts out what they mean.
    config->add_option("ARGS", configArgs, "list, get KEY, set KEY VALUE or unset KEY")->required();

    // ombrel store init
    auto* storeCmd = app.add_subcommand("store", "the shared results store (PostgreSQL)");
    storeCmd->require_subcommand(1);
    std::string storeUrl;
    auto* storeInit = storeCmd->add_subcommand("init", "create the store's tables, or upgrade them");
    storeInit->add_option("URL", storeUrl, "a postgresql:// URL or a libpq connection string")->required();

    // ombrel server ...
    std::vector<std::string> serverArgs;
    auto* server = app.add_subcommand("server", "run drav-server with these options (see ombrel server --help)");
    // The first word this subcommand does not know ends the parsing, and the rest is collected
    // unread. As it declares no options, everything after "server" is kept for drav-server, even
    // words such as --lang that the program itself knows.
    server->prefix_command();
    // Called without a name this removes the help flag, so "ombrel server --help" shows the help
    // of drav-server and not that of this subcommand.
    server->set_help_flag();
    // Without this the collected words would be reported as unexpected arguments.
    server->allow_extras();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A request for help arrives here as an exception as well, and exit() prints the text and
        // returns 0 for it. For real errors the library has many codes of its own; they are all
        // turned into the usage status promised in the footer.
        const int code = app.exit(e);
        return code == 0 ? 0 : cli::kExitUsage;
    }

    // Whatever escapes a command ends the program with its reason, not with an abort; what a run
    // committed stays in its file.
    try {
        // The user's configured defaults, where the command line gives none.
        if (*server) return cli::Server(server->remaining());
        // Like server above, config is handled before the defaults are read, so neither the
        // language nor the speed setting is applied to it.
        if (*config) return cli::ConfigCommand(configArgs);
        // The command line wins over the configured language; if both are empty, no language is
        // applied.
        if (lang.empty()) lang = cli::Config().Language();
        // Order of precedence: --speed, then the environment variable DRAV_SIM_SPEED, then the
        // configured speed. With the variable set, ro.speed stays empty. IsSet keeps a speed the
        // user never configured from being passed on as if it had been chosen.
        if (ro.speed.empty() && !std::getenv("DRAV_SIM_SPEED") && cli::Config().IsSet("Speed")) ro.speed = cli::Config().Speed();
        // Has to come before the commands, since they produce the captions and texts the language
        // applies to.
        if (!lang.empty() && !cli::ApplyLanguage(lang)) return cli::kExitUsage;
        if (*mnew) return cli::MethodNew(mn);
        if (*mshow) return cli::MethodShow(ms);
        if (*run) return cli::Run(ro);
        if (*storeInit) return cli::StoreInit(storeUrl);
        if (*rpush) return cli::ResultsPush(po);
        if (*rlist) {
            // One subcommand covers two sources: --from lists the runs of a store, a results file
            // lists its samples.
            if (!sl.from.empty()) {
                if (!rl.results.empty()) return cli::Fail(cli::kExitUsage, "results list: give a results file or --from URL, not both");
                return cli::ResultsListStore(sl);
            }
            // The filters act only on a store. Refusing them here keeps a user from taking an
            // unfiltered list for a filtered one.
            if (!sl.since.empty() || !sl.instrument.empty() || !sl.method.empty() || !sl.sample.empty())
                return cli::Fail(cli::kExitUsage, "--since, --instrument, --method and --sample filter the runs of a store: add --from URL");
            if (rl.results.empty()) return cli::Fail(cli::kExitUsage, "results list: give a results file or --from URL");
            return cli::ResultsList(rl);
        }
        if (*rshow) return cli::ResultsShow(rs);
        if (*eem) {
            // Set from the option's presence, because --raman-normalise without AREA is valid and
            // leaves no number to go by.
            eo.ramanNormalise = eem->count("--raman-normalise") > 0;
            return cli::Eem(eo);
        }
        if (*rexport) return cli::ResultsExport(re);
        if (*rplot) return cli::ResultsPlot(rp);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so it has to be caught first to get this plain
        // message.
        cli::Fail(cli::kExitMeasurement, "out of memory");
        return cli::kExitMeasurement;
    } catch (const std::exception& e) {
        cli::Fail(cli::kExitMeasurement, e.what());
        return cli::kExitMeasurement;
    }
    // The parser demands a subcommand and each one has its line above, so this is reached only if
    // one is added without a dispatch line.
    return cli::kExitUsage;
}
