/*
 * Serves one client: bytes become lines, lines become requests, and each is handled in turn with
 * its answer put in an outgoing queue. Two things hold the line queue back, a running ExecCommand
 * and too many unsent bytes; when either ends, ProcessLines is called again and reading resumes.
 * Answers to requests pass through Reply, where planned faults can drop, delay or cut them, while
 * parse errors go straight to the queue. StartCommand and PollCommand share the started action and
 * its stored outcome. Handlers on the socket hold a shared pointer, so the session outlives its
 * removal from the server.
 */
#include "platform/instrument/server/Session.h"

#include "platform/instrument/protocol/WireBuffer.h"
#include "platform/instrument/sim/Messages.h"

namespace drav {

using json = nlohmann::json;

namespace {

// Reading pauses at this many waiting lines. One read may go past it, since its lines are all
// queued before the bound is looked at.
constexpr size_t kMaxQueuedLines = 256;
// A client that sends requests and does not read its answers: past this many unsent bytes the
// connection is read no further until its answers have gone out, so it cannot grow the server.
constexpr size_t kMaxUnsentBytes = 256 * 1024;

// Checks that params holds only the named members; false with the message.
bool OnlyMembers(const json& params, std::initializer_list<const char*> names, std::string& why) {
    // Looks at names only: an empty object passes, and whether a needed member is there and of the
    // right type is for the caller to test.
    for (auto it = params.begin(); it != params.end(); ++it) {
        bool known = false;
        for (const char* n : names) known = known || it.key() == n;
        if (!known) {
            why = "Invalid params: unknown argument \"" + it.key() + "\"";
            return false;
        }
    }
    return true;
}

bool IsReadingCommand(const std::string& command) {
    ParseResult r = ParseCommand(command);
    const ParsedCommand* c = std::get_if<ParsedCommand>(&r);
    // A command that does not parse is no reading; prop is looked at only once the verb is known
    // to be Get.
    return c && c->verb == Verb::Get && c->prop->group == PropGroup::Reading;
}

}  // namespace

// The fault rules are copied, so their counts run down for this connection alone.
Session::Session(Server& server, asio::local::stream_protocol::socket socket, uint64_t id)
    : mServer(server), mSocket(std::move(socket)), mWriteTimer(server.Io()), mId(id), mFaults(server.Options().faults) {}

void Session::Start() {
    TraceLine(mServer.Clock().Now(), "Connect", "", "");
    Read();
}

void Session::TraceLine(double seconds, const std::string& op, const std::string& command, const std::string& errorText) {
    mServer.GetTrace().Write(seconds, mId, op, command, errorText);
}

void Session::Close() {
    if (mClosed) return;
    // Set first, so that a handler or a nested call that comes later finds the session closed and
    // returns.
    mClosed = true;
    asio::error_code ec;
    mWriteTimer.cancel();
    // What the client never read goes with it.
    std::deque<Outgoing>().swap(mOut);
    // Swapping with an empty queue hands the memory back at once, even if the session object lives
    // on for a while.
    std::deque<std::string>().swap(mLines);
    mOutBytes = 0;
    mSocket.shutdown(asio::socket_base::shutdown_both, ec);
    mSocket.close(ec);
    // Comes last, because the server drops its pointer to this session here; the caller's own
    // pointer keeps the object alive until Close returns.
    mServer.SessionClosed(mId);
}

void Session::Read() {
    // At most one read is under way, as they all fill the same mReadBuf.
    if (mClosed || mReadEnded || mReadPending) return;
    mReadPending = true;
    // Keeps the session alive until the handler has run, even when the server has let it go.
    auto self = shared_from_this();
    mSocket.async_read_some(asio::buffer(mReadBuf), [this, self](const asio::error_code& ec, size_t n) {
        mReadPending = false;
        if (mClosed) return;
        if (ec) {
            // The client went away: its lock goes and what it started stops.
            mReadEnded = true;
            Close();
            return;
        }
        mReader.Append(mReadBuf.data(), n);
        while (auto line = mReader.NextLine()) mLines.push_back(std::move(*line));
        if (mReader.Overflow()) {
            // Nothing more is read while the answer goes out; the last value of the queued entry
            // closes the connection once it is written. The id is null because the line was not
            // parsed.
            mReadEnded = true;
            Queue({rpc::ErrorLine(nullptr, rpc::code::LineTooLong,
                                  "Invalid request: a line is longer than " + std::to_string(rpc::kMaxLineBytes) + " bytes"),
                   {}, true});
            return;
        }
        ProcessLines();
        ResumeRead();
    });
}

void Session::ResumeRead() {
    // Called wherever lines or unsent bytes may have gone down. With one of them over its bound no
    // read is started, and the client's data stays in the socket.
    if (mLines.size() < kMaxQueuedLines && mOutBytes <= kMaxUnsentBytes) Read();
}

void Session::ProcessLines() {
    // mWaiting keeps later requests back while an ExecCommand runs, so answers leave in the order
    // of the requests. All conditions are tested again each time round, since handling a request
    // can close the session, start a wait or fill the outgoing queue.
    while (!mClosed && !mWaiting && !mLines.empty() && mOutBytes <= kMaxUnsentBytes) {
        // Taken out before it is handled, because a Close on the way empties mLines.
        std::string line = std::move(mLines.front());
        mLines.pop_front();
        if (line.empty()) continue;
        rpc::ParsedRequest parsed = rpc::ParseRequest(line);
        if (!parsed.request) {
            // This answer does not pass through Reply, so it uses up no fault.
            Queue({rpc::ErrorLine(parsed.error.id, parsed.error.code, parsed.error.message), {}, false});
            continue;
        }
        try {
            Handle(*parsed.request);
        } catch (const std::exception& e) {
            // An exception costs this request its result but not the client its connection.
            SendError(*parsed.request, rpc::code::InternalError, std::string("Internal error: ") + e.what());
        }
        // The request may have started or ended an action, so the time of the next event is worked
        // out afresh.
        mServer.ArmTimer();
    }
    ResumeRead();
}

void Session::Queue(Outgoing out) {
    if (mClosed) return;
    // Counted before the move, which leaves out.line without its text.
    mOutBytes += out.line.size();
    mOut.push_back(std::move(out));
    WriteNext();
}

void Session::WriteNext() {
    // One write at a time: two under way on the same socket could mix their bytes.
    if (mClosed || mWriting || mOut.empty()) return;
    mWriting = true;
    auto self = shared_from_this();
    // A delayed answer at the front holds back the ones behind it, so the order stays. An entry
    // without a delay has the clock's zero point here and is sent at once.
    if (mOut.front().notBefore > std::chrono::steady_clock::now()) {
        mWriteTimer.expires_at(mOut.front().notBefore);
        mWriteTimer.async_wait([this, self](const asio::error_code& ec) {
            mWriting = false;
            if (ec || mClosed) return;
            // Cleared so that the next call sends the line instead of waiting again.
            mOut.front().notBefore = {};
            WriteNext();
        });
        return;
    }
    // The line stays at the front of mOut until the handler runs, because the write reads from it.
    // Adding to the end of a deque does not move the entries already there.
    asio::async_write(mSocket, asio::buffer(mOut.front().line), [this, self](const asio::error_code& ec, size_t) {
        mWriting = false;
        // Tested before mOut is touched, as Close has emptied it.
        if (mClosed) return;
        if (ec) {
            Close();
            return;
        }
        const bool closeAfter = mOut.front().closeAfter;
        mOutBytes -= mOut.front().line.size();
        mOut.pop_front();
        if (closeAfter) {
            Close();
            return;
        }
        WriteNext();
        // Drained below the bound: the requests that waited are handled, reading goes on.
        if (mOutBytes <= kMaxUnsentBytes) ProcessLines();
    });
}

// The first rule that fits is used. A count of 2 goes to 1, then 0, and the rule is passed over
// from then on; a negative count stays as it is. The pointer leads into mFaults and holds until
// that list changes.
const FaultRule* Session::TakeFault(FaultKind kind, const std::string& method) {
    for (FaultRule& r : mFaults) {
        if (r.kind != kind || r.remaining == 0) continue;
        if (!r.method.empty() && r.method != method) continue;
        if (r.remaining > 0) --r.remaining;
        return &r;
    }
    return nullptr;
}

void Session::Reply(const rpc::Request& request, std::string line) {
    // A notification gets no answer, not even an error, and so uses up no fault.
    if (request.notification) return;
    // Left out of the faults, so a client can still clear them while a rule covers all methods.
    if (request.method != "DebugFault") {
        // The request has been carried out by now; only its answer is lost. Closing is tried
        // before dropping and dropping before delaying, and the first that fits is the only one
        // used up.
        if (TakeFault(FaultKind::Close, request.method)) {
            Close();
            return;
        }
        if (TakeFault(FaultKind::DropReply, request.method)) return;
        if (const FaultRule* late = TakeFault(FaultKind::LateReply, request.method)) {
            // The delay is real time and does not follow the speed of the simulated clock.
            Queue({std::move(line), std::chrono::steady_clock::now() + std::chrono::milliseconds(late->delayMs), false});
            return;
        }
    }
    Queue({std::move(line), {}, false});
}

void Session::SendResult(const rpc::Request& request, const json& result) { Reply(request, rpc::ResultLine(request.id, result)); }

void Session::SendError(const rpc::Request& request, int code, const std::string& message, const json& data) {
    Reply(request, rpc::ErrorLine(request.id, code, message, data));
}

std::string Session::Reading(const std::string& command, std::string reply, const std::string& errorText) {
    // Errors, empty replies and other commands pass unchanged and use up no fault.
    if (!errorText.empty() || reply.empty() || !IsReadingCommand(command)) return reply;
    // No method is given, so only rules without a method fit here.
    if (!TakeFault(FaultKind::BadReading, "")) return reply;
    // An impossible intensity in place of the first value.
    const size_t end = reply.find_first_of(";,");
    // Cuts at the first separator and keeps the rest: "12.5;3.1" becomes "-1.0000;3.1". A single
    // value is replaced whole.
    return "-1.0000" + (end == std::string::npos ? std::string() : reply.substr(end));
}

void Session::Handle(const rpc::Request& req) {
    Instrument& inst = mServer.Inst();
    const std::string& m = req.method;
    const json& p = req.params;
    std::string why;
    // Like bufferParam, this sends the error itself, so on false the caller just returns and must
    // not answer again.
    auto noParams = [&]() {
        if (!p.empty()) {
            SendError(req, rpc::code::InvalidParams, "Invalid params: " + m + " takes no arguments");
            return false;
        }
        return true;
    };
    auto bufferParam = [&](WireBuffer& out) {
        if (!OnlyMembers(p, {"buffer"}, why)) {
            SendError(req, rpc::code::InvalidParams, why);
            return false;
        }
        if (!p.contains("buffer")) {
            SendError(req, rpc::code::InvalidParams, "Invalid params: " + m + " needs \"buffer\"");
            return false;
        }
        try {
            out = BufferFromJson(p["buffer"]);
        } catch (const WireError& e) {
            SendError(req, rpc::code::InvalidParams, std::string("Invalid params: ") + e.what());
            return false;
        }
        return true;
    };

    if (m == "ExecCommand") return OnExecCommand(req);
    if (m == "StartCommand") return OnStartCommand(req);
    if (m == "PollCommand") return OnPollCommand(req);
    if (m == "DebugFault") return OnDebugFault(req);
    if (m == "Lock") {
        if (!OnlyMembers(p, {"lock"}, why)) return SendError(req, rpc::code::InvalidParams, why);
        if (!p.contains("lock") || !p["lock"].is_boolean())
            return SendError(req, rpc::code::InvalidParams, "Invalid params: Lock needs \"lock\": true or false");
        const bool lock = p["lock"].get<bool>();
        std::string detail;
        const std::string error = inst.Lock(mId, lock, &detail);
        TraceLine(mServer.Clock().Now(), lock ? "Lock" : "Unlock", "", error);
        // A refused lock is a normal result with a text in "error", not a JSON-RPC error.
        json result = {{"error", error}};
        if (!detail.empty()) result["detail"] = detail;
        return SendResult(req, result);
    }
    if (m == "IsLocked") {
        if (!noParams()) return;
        return SendResult(req, {{"locked", inst.IsLocked()}, {"mine", inst.LockHolder() == mId}});
    }
    if (m == "QueryStatus") {
        if (!noParams()) return;
        // Called before the state is read, so that the answer does not depend on whether the timer
        // has already fired.
        inst.Update();
        return SendResult(req, {{"status", inst.Status()}, {"value1", inst.ExPosition()}, {"value2", inst.EmPosition()}});
    }
    if (m == "InSimulation") {
        if (!noParams()) return;
        return SendResult(req, {{"simulation", true}});
    }
    if (m == "BusyText") {
        if (!noParams()) return;
        // The same text PollCommand gives while a command runs, so a client can compare the two.
        return SendResult(req, {{"text", ErrorText(msg::Running)}});
    }
    if (m == "EndOfDataText") {
        if (!noParams()) return;
        return SendResult(req, {{"text", ErrorText(msg::EndOfData)}});
    }
    if (m == "Stop") {
        if (!noParams()) return;
        inst.Stop(mId);
        TraceLine(mServer.Clock().Now(), "Stop", "", "");
        return SendResult(req, json::object());
    }
    if (m == "ResetInstrument") {
        if (!noParams()) return;
        auto err = inst.Reset(mId);
        TraceLine(mServer.Clock().Now(), "ResetInstrument", "", err ? err->message : "");
        // A failed reset leaves the started command and its outcome in place for PollCommand; only
        // a successful one forgets them.
        if (err) return SendError(req, err->code, err->message);
        mStarted.reset();
        mStartedResult.reset();
        return SendResult(req, json::object());
    }
    if (m == "GetMessageList" || m == "GetSetupDesc" || m == "GetCurrentSetup" || m == "GetInstrumentInfo") {
        if (!noParams()) return;
        inst.Update();
        const WireBuffer b = m == "GetMessageList" ? inst.MessageList()
                             : m == "GetSetupDesc" ? inst.SetupDesc()
                             : m == "GetCurrentSetup" ? inst.CurrentSetup()
                                                      : inst.InstrumentInfo();
        return SendResult(req, {{"buffer", BufferToJson(b)}});
    }
    if (m == "ApplySetup" || m == "LoadCurve") {
        WireBuffer b;
        // The buffer is parsed in full before the instrument is called, so a malformed one changes
        // nothing there.
        if (!bufferParam(b)) return;
        auto err = m == "ApplySetup" ? inst.ApplySetup(mId, b) : inst.LoadCurve(mId, b);
        TraceLine(mServer.Clock().Now(), m, "", err ? err->message : "");
        if (err) return SendError(req, err->code, err->message);
        return SendResult(req, json::object());
    }
    SendError(req, rpc::code::MethodNotFound, "Method not found: \"" + m + "\"");
}

void Session::OnExecCommand(const rpc::Request& req) {
    std::string why;
    if (!OnlyMembers(req.params, {"command"}, why)) return SendError(req, rpc::code::InvalidParams, why);
    if (!req.params.contains("command") || !req.params["command"].is_string())
        return SendError(req, rpc::code::InvalidParams, "Invalid params: ExecCommand needs \"command\" as a text");
    const std::string command = req.params["command"].get<std::string>();
    // Taken before the command runs, so the trace line shows when it began even if it is written
    // at the end.
    const double started = mServer.Clock().Now();
    CommandOutcome out = mServer.Inst().Execute(mId, command);
    if (!out.pending) {
        TraceLine(started, "ExecCommand", command, out.errorText);
        json result = {{"reply", Reading(command, out.reply, out.errorText)}, {"error", out.errorText}};
        if (!out.detail.empty()) result["detail"] = out.detail;
        return SendResult(req, result);
    }
    // Runs to its end before the answer; later requests of this connection wait.
    mWaiting = true;
    // A weak pointer, so a running action does not keep a closed session alive.
    std::weak_ptr<Session> weak = weak_from_this();
    // A plain pointer, because the callback is stored in the action itself: a shared one would
    // make the action hold on to itself.
    Action* action = out.pending.get();
    action->onDone = [weak, req, command, started, action, &io = mServer.Io()] {
        std::string reply = action->reply, error = action->errorText;
        // Answering is put off to the event loop, so neither it nor the requests that follow run
        // inside the instrument's call that ended the action. The texts are copied first, since
        // the action may be gone by then.
        asio::post(io, [weak, req, command, started, reply, error] {
            auto self = weak.lock();
            // The client may have left between the end of the action and this call.
            if (!self || self->mClosed) return;
            // Must be cleared before ProcessLines, whose loop would otherwise stop at once.
            self->mWaiting = false;
            self->TraceLine(started, "ExecCommand", command, error);
            self->SendResult(req, {{"reply", self->Reading(command, reply, error)}, {"error", error}});
            // Takes up the requests that queued behind this command.
            self->ProcessLines();
        });
    };
}

void Session::OnStartCommand(const rpc::Request& req) {
    std::string why;
    if (!OnlyMembers(req.params, {"command"}, why)) return SendError(req, rpc::code::InvalidParams, why);
    if (!req.params.contains("command") || !req.params["command"].is_string())
        return SendError(req, rpc::code::InvalidParams, "Invalid params: StartCommand needs \"command\" as a text");
    const std::string command = req.params["command"].get<std::string>();
    Instrument& inst = mServer.Inst();
    // Lets a command whose time is over count as done before the test below.
    inst.Update();
    // The earlier command goes on untouched, and so does what PollCommand will report about it.
    if (mStarted && !mStarted->done) {
        const std::string error = ErrorText(msg::Busy);
        TraceLine(mServer.Clock().Now(), "StartCommand", command, error);
        return SendResult(req, {{"error", error}, {"detail", "the command started before (" + mStartedCommand + ") still runs"}});
    }
    CommandOutcome out = inst.Execute(mId, command);
    TraceLine(mServer.Clock().Now(), "StartCommand", command, out.errorText);
    mStartedCommand = command;
    // Afterwards either mStarted or mStartedResult is set, not both, and an outcome nobody fetched
    // is replaced.
    if (out.pending) {
        mStarted = out.pending;
        mStartedResult.reset();
    } else {
        mStarted.reset();
        // The reading fault is applied once and the altered reply is stored, so repeated polls
        // agree.
        out.reply = Reading(command, out.reply, out.errorText);
        mStartedResult = out;
    }
    // Carries no reply, even when the command has already finished; that is fetched with
    // PollCommand.
    json result = {{"error", out.errorText}};
    if (!out.detail.empty()) result["detail"] = out.detail;
    SendResult(req, result);
}

void Session::OnPollCommand(const rpc::Request& req) {
    std::string why;
    if (!OnlyMembers(req.params, {"reply"}, why)) return SendError(req, rpc::code::InvalidParams, why);
    if (req.params.contains("reply") && !req.params["reply"].is_string())
        return SendError(req, rpc::code::InvalidParams, "Invalid params: \"reply\" must be a text");
    mServer.Inst().Update();
    if (mStarted) {
        // Still running: an empty reply with the running text, and nothing is stored.
        if (!mStarted->done) return SendResult(req, {{"reply", ""}, {"error", ErrorText(msg::Running)}});
        CommandOutcome done;
        done.errorText = mStarted->errorText;
        done.reply = Reading(mStartedCommand, mStarted->reply, mStarted->errorText);
        // The first poll after the end turns the action into a stored outcome. Later polls repeat
        // it until the next StartCommand or a reset, without using up another fault.
        mStartedResult = done;
        mStarted.reset();
    }
    if (!mStartedResult)
        return SendResult(req, {{"reply", ""}, {"error", ErrorText(msg::NoCommand)}, {"detail", "StartCommand was not called"}});
    json result = {{"reply", mStartedResult->reply}, {"error", mStartedResult->errorText}};
    if (!mStartedResult->detail.empty()) result["detail"] = mStartedResult->detail;
    SendResult(req, result);
}

void Session::OnDebugFault(const rpc::Request& req) {
    const json& p = req.params;
    std::string why;
    if (!OnlyMembers(p, {"kind", "method", "count", "delayMs"}, why)) return SendError(req, rpc::code::InvalidParams, why);
    if (!p.contains("kind") || !p["kind"].is_string())
        return SendError(req, rpc::code::InvalidParams, "Invalid params: DebugFault needs \"kind\"");
    const std::string kind = p["kind"].get<std::string>();
    // Also removes the rules this connection took over from the server's options; other
    // connections keep theirs.
    if (kind == "none") {
        mFaults.clear();
        return SendResult(req, json::object());
    }
    // Without further arguments the rule fires once, for any method, and a late reply takes 5000
    // ms.
    FaultRule rule;
    if (!ParseFaultKind(kind, rule.kind))
        return SendError(req, rpc::code::InvalidParams,
                         "Invalid params: \"kind\" must be drop-reply, late-reply, bad-reading, close or none");
    if (p.contains("method")) {
        if (!p["method"].is_string()) return SendError(req, rpc::code::InvalidParams, "Invalid params: \"method\" must be a text");
        rule.method = p["method"].get<std::string>();
    }
    if (p.contains("count")) {
        if (!p["count"].is_number_integer()) return SendError(req, rpc::code::InvalidParams, "Invalid params: \"count\" must be an integer");
        // A negative count sets no limit, and 0 gives a rule that does not fire.
        rule.remaining = p["count"].get<int64_t>();
    }
    if (p.contains("delayMs")) {
        // The range is tested on the 64-bit value, so the later conversion to int cannot cut it.
        if (!p["delayMs"].is_number_integer() || p["delayMs"].get<int64_t>() < 0 || p["delayMs"].get<int64_t>() > 3600000)
            return SendError(req, rpc::code::InvalidParams, "Invalid params: \"delayMs\" must be an integer in [0;3600000]");
        rule.delayMs = p["delayMs"].get<int>();
    }
    // A "close" rule for Stop is traced as "close:Stop".
    TraceLine(mServer.Clock().Now(), "DebugFault", kind + (rule.method.empty() ? "" : ":" + rule.method), "");
    // Added at the end, so an older rule of the same kind that also fits is used up first.
    mFaults.push_back(rule);
    SendResult(req, json::object());
}

}  // namespace drav
