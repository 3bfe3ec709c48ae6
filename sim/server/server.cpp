#include "sim/server/server.h"

#include <cstdio>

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

bool FaultBook::Take(uint32_t kind, size_t payloadBytes, FaultKind* fault) {
    std::lock_guard hold(lock_);
    for (auto it = armed_.begin(); it != armed_.end(); ++it) {
        if (it->rule.kind != kind) continue;
        if (it->rule.fault == FaultKind::BadPayload && payloadBytes == 0) continue;
        *fault = it->rule.fault;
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

Server::Server(const Catalogue& catalogue, const Accounts& accounts, const ServerOptions& options)
    : log_(options.quiet), context_{catalogue, accounts, options, faults_, log_} {
    for (const auto& f : options.faults) faults_.Add(f);
}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
    const long r = listener_.Listen(context_.options.host, context_.options.port, kListenBacklog);
    if (r != 1) {
        *error = "cannot listen on " + context_.options.host + ":" + std::to_string(context_.options.port) + ": " +
                 (r == CMSocketError ? listener_.LastErrorText() : std::string("address lookup failed"));
        return false;
    }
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
        Reap(false);
        if (r == CMSocketStopped) break;
        if (r == CMSocketError) {
            log_.Line("accept failed: " + listener_.LastErrorText());
            PreciseDelay(kAcceptRetryMs);
        }
        if (r != 1) continue;
        client.SetNoDelay(true);
        std::lock_guard hold(sessionsLock_);
        if (!MakeRoom()) {
            // The client sees its connection closed at once.
            log_.Line("connection refused: " + std::to_string(context_.options.maxSessions) +
                      " sessions, all logged in");
            continue;
        }
        auto session = std::make_unique<Session>(nextSessionId_++, std::move(client), context_);
        log_.Line("session " + std::to_string(session->Id()) + ": connected");
        if (session->Start()) sessions_.push_back(std::move(session));
    }
}

// Under sessionsLock_. The sessions are in the order they connected, so the
// first one not logged in is the oldest.
bool Server::MakeRoom() {
    uint32_t live = 0;
    Session* oldestNotLoggedIn = nullptr;
    for (auto& s : sessions_) {
        if (s->Finished() || s->Ending()) continue;
        ++live;
        if (!oldestNotLoggedIn && !s->LoggedIn()) oldestNotLoggedIn = s.get();
    }
    if (live < context_.options.maxSessions) return true;
    if (!oldestNotLoggedIn) return false;
    log_.Line("session " + std::to_string(oldestNotLoggedIn->Id()) + ": closed to make room (not logged in, " +
              std::to_string(live) + " sessions)");
    oldestNotLoggedIn->Shutdown();
    return true;
}

// Joins and drops the sessions whose thread has ended (all of them when
// the service stops).
void Server::Reap(bool all) {
    std::list<std::unique_ptr<Session>> ended;
    {
        std::lock_guard hold(sessionsLock_);
        for (auto it = sessions_.begin(); it != sessions_.end();) {
            auto next = std::next(it);
            if (all || (*it)->Finished()) ended.splice(ended.end(), sessions_, it);
            it = next;
        }
    }
    // Stopped outside the lock: a session may be inside SendToAll's reach.
    for (auto& s : ended) s->Stop();
}

int Server::SendToAll(uint32_t kind, uint32_t result) {
    const auto payload = UnsolicitedPayload(context_.catalogue, kind);
    std::lock_guard hold(sessionsLock_);
    int reached = 0;
    for (auto& s : sessions_)
        if (s->LoggedIn() && s->Send(kind, result, payload)) ++reached;
    return reached;
}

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

int Server::SessionCount() {
    std::lock_guard hold(sessionsLock_);
    return static_cast<int>(sessions_.size());
}

void Server::Stop() {
    acceptThread_.Stop();
    Reap(true);
    listener_.Close();
}

}  // namespace srv
