// The simulated instrument driven by any sequence of commands from two clients, with time passing
// in between: it never crashes, answers only with registered error texts, a refused command
// changes nothing, the monochromators stay in range and no reading is impossible.
//
// Input: one line per step. "!max" as the first line runs without instrument delays. Lines
// starting with "!" act on the instrument: !tN (N tenths of a second pass), !1 / !2 (client),
// !s stop, !l lock, !u unlock, !r reset, !d the client goes away, !q the buffers a client reads,
// !a<JSON buffer> ApplySetup, !c<JSON buffer> LoadCurve. Every other line is a command.

#include <charconv>
#include <cmath>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/instrument/sim/Instrument.h"
#include "platform/instrument/sim/Messages.h"

namespace kxfuzz {

namespace {

constexpr std::string_view kTarget = "instrument";
constexpr size_t kMaxSteps = 200;

// The views point into the caller's bytes, so those must outlive the result. Blank lines are kept
// as empty views: "a\n\nb" gives "a", "" and "b", while a line feed at the very end adds nothing.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty() && out.size() < kMaxSteps) {
        const size_t nl = text.find('\n');
        out.push_back(text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

void CheckErrorText(const std::string& command, const std::string& error) {
    if (error.empty()) return;
    // Searching backwards from position 0 tests the prefix only. This test runs first, so
    // substr(5) gets a text of at least five characters and cannot throw.
    if (error.rfind("DrAV:", 0) != 0 || !drav::IsRegisteredKey(std::string_view(error).substr(5)))
        Fail(kTarget, "\"" + command + "\" answered the unregistered error text \"" + error + "\"");
}

// The text must be a number from its first character to its last: from_chars skips no leading
// space, and the pointer test refuses "1.5x". from_chars also accepts "inf" and "nan", hence
// isfinite.
bool Reading(std::string_view text, double& value) {
    auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(value);
}

// Replies of readings: "intensity,temperature" and "v;v;...", intensities within [0;10000].
void CheckReply(const std::string& command, const std::string& reply) {
    auto fail = [&](const std::string& what) { Fail(kTarget, "\"" + command + "\" replied \"" + reply.substr(0, 200) + "\": " + what); };
    if (reply.find("nan") != std::string::npos || reply.find("inf") != std::string::npos) fail("not a number");
    const drav::ParseResult parsed = drav::ParseCommand(command);
    const auto* c = std::get_if<drav::ParsedCommand>(&parsed);
    if (!c || c->verb != drav::Verb::Get || c->prop->group != drav::PropGroup::Reading || reply.empty()) return;
    double v = 0;
    if (c->prop->key == "Int") {
        const size_t comma = reply.find(',');
        double t = 0;
        // The comma test must stay first: with npos, "comma + 1" would wrap to 0 and read the
        // whole reply as the temperature. The temperature has no range here; it need only be
        // finite.
        if (comma == std::string::npos || !Reading(std::string_view(reply).substr(0, comma), v) ||
            !Reading(std::string_view(reply).substr(comma + 1), t))
            fail("not \"intensity,temperature\"");
        if (v < 0 || v > 10000) fail("intensity outside [0;10000]");
        return;
    }
    std::string_view rest = reply;
    // "1;2;3" is read as three points. "1;2;" fails, because the piece after the last semicolon is
    // empty and so not a number.
    while (true) {
        const size_t semi = rest.find(';');
        if (!Reading(rest.substr(0, semi), v)) fail("a point that is not a number");
        if (v < 0 || v > 10000) fail("a point outside [0;10000]");
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
}

void CheckState(const drav::Instrument& inst) {
    const int32_t status = inst.Status();
    if (status != 1 && status != 2) Fail(kTarget, "status " + std::to_string(status));
    const double ex = inst.ExPosition(), em = inst.EmPosition();
    // Written as "not inside", so that a NaN position, for which these comparisons are false,
    // fails too.
    if (!(ex >= 200 && ex <= 800 && em >= 200 && em <= 800))
        Fail(kTarget, "a monochromator left [200;800]: ex " + std::to_string(ex) + ", em " + std::to_string(em));
}

// A buffer as a client sends it; false when the text is no buffer (the server refuses it earlier).
bool BufferOf(std::string_view text, drav::WireBuffer& out) {
    const auto j = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (j.is_discarded()) return false;
    try {
        out = drav::BufferFromJson(j);
        return true;
    } catch (const drav::WireError&) {
        return false;
    }
}

// What a client can see of the instrument's settings, for comparing before and after a command.
std::string Snapshot(drav::Instrument& inst) {
    std::string out = drav::BufferToJson(inst.CurrentSetup()).dump();
    out += inst.IsLocked() ? "|locked " + std::to_string(inst.LockHolder()) : "|free";
    // Only these three groups are queried; readings stay out, so a new reading does not count as a
    // changed setting. Session 0 asks, which is neither of the two clients.
    for (const auto& p : drav::AllProperties())
        if (p.group == drav::PropGroup::Scan || p.group == drav::PropGroup::TimeDrive ||
            p.group == drav::PropGroup::Simulation)
            out += "|" + inst.Execute(0, "Get " + std::string(p.key)).reply;
    return out;
}

// A command still running when Execute returned. Its text is kept so that a failure can name it
// once the action is done.
struct Pending {
    std::string command;
    drav::ActionPtr action;
};

}  // namespace

int FuzzInstrument(const uint8_t* data, size_t size) {
    const std::vector<std::string_view> lines = Lines(std::string_view(reinterpret_cast<const char*>(data), size));
    drav::ManualSimClock clock;
    // Only the first line is compared. In the loop below "!max" falls to the default case and does
    // nothing.
    const bool instant = !lines.empty() && lines.front() == "!max";
    clock.SetInstant(instant);
    drav::InstrumentOptions options;
    options.initSeconds = instant ? 0.0 : 3.0;
    drav::Instrument inst(clock, options);
    drav::SessionId session = 1;
    std::vector<Pending> pending;

    for (std::string_view line : lines) {
        if (line.empty()) continue;
        if (line.front() != '!') {
            const std::string command(line);
            // Effects of time already passed are taken in before the snapshot; otherwise they
            // would be blamed on the command.
            inst.Update();
            const std::string before = Snapshot(inst);
            drav::CommandOutcome out = inst.Execute(session, command);
            // The second snapshot is taken only for a refused command. One still running is exempt
            // here and has its answer checked when done.
            if (!out.pending && !out.errorText.empty() && Snapshot(inst) != before)
                Fail(kTarget, "\"" + command + "\" was refused (" + out.errorText + ") but changed the instrument");
            if (out.pending) {
                if (!out.errorText.empty() || !out.reply.empty()) Fail(kTarget, "a running command already has an answer");
                pending.push_back({command, out.pending});
            } else {
                CheckErrorText(command, out.errorText);
                if (out.errorText.empty()) CheckReply(command, out.reply);
            }
        } else {
            const char op = line.size() > 1 ? line[1] : ' ';
            // The min keeps the start within the line: a lone "!" gives an empty argument instead
            // of an exception.
            const std::string_view arg = line.substr(std::min<size_t>(2, line.size()));
            drav::WireBuffer buffer;
            switch (op) {
                case 't': {
                    unsigned tenths = 0;
                    // Without leading digits, or with a number too large for unsigned, tenths
                    // stays 0 and no time passes.
                    std::from_chars(arg.data(), arg.data() + arg.size(), tenths);
                    // "!t25" advances the clock by 2.5 s; the cap of 1000000 tenths is 100000 s.
                    clock.Advance(std::min(tenths, 1000000u) / 10.0);
                    break;
                }
                case '1': session = 1; break;
                case '2': session = 2; break;
                case 's': inst.Stop(session); break;
                case 'l': CheckErrorText("Lock", inst.Lock(session, true)); break;
                case 'u': CheckErrorText("Unlock", inst.Lock(session, false)); break;
                case 'r': (void)inst.Reset(session); break;
                // The session number stays as it is, so later lines still act for the client that
                // went away until "!1" or "!2" picks one.
                case 'd': inst.Disconnect(session); break;
                case 'q': {
                    const drav::WireBuffer all[] = {inst.MessageList(), inst.SetupDesc(), inst.CurrentSetup(),
                                                    inst.InstrumentInfo()};
                    for (const auto& b : all)
                        if (drav::BufferFromJson(drav::BufferToJson(b)) != b)
                            Fail(kTarget, "a buffer of the instrument does not cross the wire unchanged");
                    break;
                }
                case 'a':
                    if (BufferOf(arg, buffer)) (void)inst.ApplySetup(session, buffer);
                    break;
                case 'c':
                    if (BufferOf(arg, buffer)) (void)inst.LoadCurve(session, buffer);
                    break;
                default: break;
            }
        }
        // Brings the instrument up to the clock after the step, so that the state and the finished
        // actions checked below are current.
        inst.Update();
        CheckState(inst);
        // erase gives the next element, so the iterator is advanced by hand only past commands
        // that are kept. Those still running after the last line are not judged.
        for (auto it = pending.begin(); it != pending.end();) {
            if (!it->action->done) {
                ++it;
                continue;
            }
            CheckErrorText(it->command, it->action->errorText);
            if (it->action->errorText.empty()) CheckReply(it->command, it->action->reply);
            it = pending.erase(it);
        }
    }
    return 0;
}

}  // namespace kxfuzz

KX_FUZZ_ENTRY(FuzzInstrument)
