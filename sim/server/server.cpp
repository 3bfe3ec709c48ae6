/*
 * Runs the service's accept thread and keeps the sessions it creates. Start opens the listener and
 * launches AcceptLoop, which on each turn clears away ended sessions, then makes room for a new
 * client and adds its session at the end of sessions_. That list is guarded by sessionsLock_,
 * because SendToAll and CloseAll reach it from the control thread. Stop ends the accept thread
 * before the sessions, so none can be added behind its back. The fault book and the log have locks
 * of their own, being shared through context_.
 */
#include "sim/server/server.h"

#include <cstdio>

#include "sim/server/admission.h"
#include "sim/server/session.h"
#include "support/precise_delay.h"

namespace srv {

namespace {

// How often the accept loop wakes to clear away ended sessions.
constexpr int kAcceptWaitMs = 500;
// Pause after a failed accept (out of descriptors, say), so that a lasting
// failure does not spin.
constexpr uint32_t kAcceptRetryMs = 100;
// Connections the kernel holds until they are accepted: a burst of clients
// (a line of testers starting at once) waits there instead of being
// refused by the kernel.
constexpr int kListenBacklog = 512;

}  // namespace

void FaultBook::Add(const FaultSpec& rule) {
    std::lock_guard hold(lock_);
    armed_.push_back({rule, rule.count});
}

// The first armed rule that fits wins, in the order they were added. A rule with count 2 goes from
// 2 to 1 on the first take and is erased on the second.
bool FaultBook::Take(uint32_t kind, size_t payloadBytes, FaultKind* fault) {
    std::lock_guard hold(lock_);
    for (auto it = armed_.begin(); it != armed_.end(); ++it) {
        if (it->rule.kind != kind) continue;
        // There is no byte to damage in an empty payload. The rule stays armed for a later
        // message, and the search goes on to the rules after it.
        if (it->rule.fault == FaultKind::BadPayload && payloadBytes == 0) continue;
        *fault = it->rule.fault;
        // A count of 0 means without limit, so `left` is not touched then. The erase makes `it`
        // invalid, which is why the fault was copied out before.
        if (it->rule.count != 0 && --it->left == 0) armed_.erase(it);
        return true;
    }
    return false;
}

void ServerLog::Line(const std::string& text) {
    if (quiet_) return;
    std::lock_guard hold(lock_);
    std::fprintf(stderr, "tarvel-server: %s\n", text.c_str());
    std::fflush(stderr);
}

// Lets one line through per kLimitedInterval and counts the others, whatever their text. If two
// are held back, the next line let through ends in "(2 more such lines left out)".
void ServerLog::LimitedLine(const std::string& text) {
    const auto now = std::chrono::steady_clock::now();
    uint64_t before;
    {
        std::lock_guard hold(limitLock_);
        // A zero lastLimited_ means that nothing was let through yet, so the first line is printed
        // whatever the clock says.
        if (lastLimited_ != std::chrono::steady_clock::time_point{} && now - lastLimited_ < kLimitedInterval) {
            ++leftOut_;
            return;
        }
        lastLimited_ = now;
        before = leftOut_;
        leftOut_ = 0;
    }
    // Called after limitLock_ is released, so a slow standard error does not hold up threads that
    // only need to count a line.
    Line(before ? text + " (" + std::to_string(before) + " more such lines left out)" : text);
}

// Kinds other than these two get an empty payload.
ctwire::Bytes UnsolicitedPayload(const Catalogue& catalogue, uint32_t kind) {
    if (kind == ctwire::kDeviceRecords) {
        std::vector<ctwire::RecordEntry> entries;
        for (const auto& r : catalogue.Records()) entries.push_back({r.id, r.name, r.text});
        return ctwire::EncodeDeviceRecords(entries);
    }
    if (kind == ctwire::kStringList) {
        std::vector<ctwire::StringEntry> entries;
        for (const auto& s : catalogue.Strings()) entries.push_back({s.id, s.code, s.text});
        return ctwire::EncodeStringList(entries);
    }
    return {};
}

namespace {

// Only the first delay can be chosen by option; the other settings keep their defaults.
LoginThrottle::Settings ThrottleOf(const ServerOptions& options) {
    LoginThrottle::Settings s;
    s.first = options.loginDelay;
    return s;
}

}  // namespace

// The faults from the options are armed here, before Start, so even the first session meets them.
Server::Server(const Catalogue& catalogue, const Accounts& accounts, const ServerOptions& options)
    : log_(options.quiet), logins_(ThrottleOf(options)), context_{catalogue, accounts, options, faults_, log_, logins_} {
    for (const auto& f : options.faults) faults_.Add(f);
}

// Stop may have run already, as it has at the end of main; the second run finds no sessions left.
Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
    // 1 means success. Of the other results only CMSocketError has an error text to show; the rest
    // are reported as a failed address lookup.
    const long r = listener_.Listen(context_.options.host, context_.options.port, kListenBacklog);
    if (r != 1) {
        *error = "cannot listen on " + context_.options.host + ":" + std::to_string(context_.options.port) + ": " +
                 (r == CMSocketError ? listener_.LastErrorText() : std::string("address lookup failed"));
        return false;
    }
    // Read back from the socket because with port 0 the system picks the number; main prints this
    // one.
    port_ = listener_.LocalPort();
    if (!acceptThread_.Start([this] { AcceptLoop(); })) {
        *error = "cannot start the accept thread";
        return false;
    }
    return true;
}

void Server::AcceptLoop() {
    while (!CMStopRequested()) {
        CMSocket client;
        const long r = listener_.Accept(&client, kAcceptWaitMs);
        // Done before the result is looked at, so ended sessions are cleared away on a timeout as
        // well. It takes sessionsLock_ itself and so must stay above the lock below.
        Reap(false);
        if (r == CMSocketStopped) break;
        if (r == CMSocketError) {
            log_.Line("accept failed: " + listener_.LastErrorText());
            PreciseDelay(kAcceptRetryMs);
        }
        if (r != 1) continue;
        client.SetNoDelay(true);
        // Held from MakeRoom to the push_back, so the sessions that MakeRoom counted are still the
        // ones in the list when the new one joins them.
        std::lock_guard hold(sessionsLock_);
        // The address is read while `client` still owns the connection; the next statement moves
        // it into the session.
        MakeRoom(client.PeerAddress());
        auto session = std::make_unique<Session>(nextSessionId_++, std::move(client), context_);
        log_.Line("session " + std::to_string(session->Id()) + ": connected");
        if (session->Start()) sessions_.push_back(std::move(session));
    }
}

// Under sessionsLock_. The sessions are in the order they connected.
void Server::MakeRoom(uint32_t address) {
    // Sessions that have finished or are ending already give up their place, so they neither count
    // towards the limits nor get picked.
    std::vector<SessionState> live;
    for (auto& s : sessions_)
        if (!s->Finished() && !s->Ending()) live.push_back(s->State());
    const auto eviction =
        SessionToClose(live, address, context_.options.maxSessions, context_.options.maxSessionsPerAddress);
    if (!eviction) return;
    for (auto& s : sessions_) {
        if (s->Id() != eviction->id) continue;
        log_.Line("session " + std::to_string(s->Id()) + ": closed to make room (" +
                  (eviction->addressFull ? std::to_string(context_.options.maxSessionsPerAddress) +
                                               " sessions from " + AddressText(address)
                                         : std::to_string(live.size()) + " sessions in all, the most from " +
                                               AddressText(s->State().address)) +
                  (s->LoggedIn() ? "" : "; not logged in") + ")");
        // Only asks the session to end. It stays in sessions_ until Reap finds it finished, so the
        // list can be longer than the limit for a while.
        s->Shutdown();
        return;
    }
}

// Joins and drops the sessions whose thread has ended (all of them when
// the service stops).
void Server::Reap(bool all) {
    std::list<std::unique_ptr<Session>> ended;
    {
        std::lock_guard hold(sessionsLock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            // Taken before the splice, which moves the node into `ended`: stepping on from `it`
            // afterwards would walk that list instead.
            auto next = std::next(it);
            if (all || (*it)->Finished()) ended.splice(ended.end(), sessions_, it);
            it = next;
        }
    }
    // Stopped outside the lock: a session may be inside SendToAll's reach.
    for (auto& s : ended) s->Stop();
}

// The payload is built once, before the lock is taken, and is the same for every session. The
// result counts the logged-in sessions whose Send succeeded.
int Server::SendToAll(uint32_t kind, uint32_t result) {
    const auto payload = UnsolicitedPayload(context_.catalogue, kind);
    std::lock_guard hold(sessionsLock_);
    int reached = 0;
    for (auto& s : sessions_)
        if (s->LoggedIn() && s->Send(kind, result, payload)) ++reached;
    return reached;
}

// Shuts the sessions down without waiting for their threads; the accept loop reaps them later. One
// that is still ending counts again if this is called twice in a row.
int Server::CloseAll() {
    std::lock_guard hold(sessionsLock_);
    int closed = 0;
    for (auto& s : sessions_)
        if (!s->Finished()) {
            s->Shutdown();
            ++closed;
        }
    return closed;
}

// Includes sessions that have ended but are not reaped yet.
int Server::SessionCount() {
    std::lock_guard hold(sessionsLock_);
    return static_cast<int>(sessions_.size());
}

void Server::Stop() {
    // The order matters: with the accept thread gone no session can join after Reap(true) has
    // emptied the list, and the listener is closed only when AcceptLoop no longer uses it.
    acceptThread_.Stop();
    Reap(true);
    listener_.Close();
}

}  // namespace srv
