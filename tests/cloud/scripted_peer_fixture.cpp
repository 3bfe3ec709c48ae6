/*
 * Plays the service side of a connection on one background thread, which accepts clients one after
 * another and, for each, alternates between sending queued bytes and reading requests. Received
 * bytes pass from Serve to Take, which logs whole frames and queues the responder's answers for
 * the next turn of Serve's loop. The log, the queue, the close flag and the connection count are
 * shared with the test's threads under m_, and cv_ wakes waiters when a frame is logged or a
 * connection accepted.
 */
#include "scripted_peer_fixture.h"

ScriptedPeer::ScriptedPeer() {
    CMSocketStartup();
    // Port 0 lets the system pick a free port, so the real number can be read back only after
    // Listen.
    listener_.Listen("127.0.0.1", 0);
    port_ = listener_.LocalPort();
    thread_.Start([this] { Run(); });
}

ScriptedPeer::~ScriptedPeer() { thread_.Stop(); }

void ScriptedPeer::SetResponder(Responder r) {
    std::lock_guard lock(m_);
    responder_ = std::move(r);
}

// Run empties the queue when it accepts a connection, so bytes queued earlier are dropped; wait
// for the connection first.
void ScriptedPeer::Send(ctwire::Bytes bytes) {
    std::lock_guard lock(m_);
    outgoing_.push_back(std::move(bytes));
}

// Bytes already queued still go out: Serve takes queue and flag together and sends before it
// closes.
void ScriptedPeer::CloseConnection() {
    std::lock_guard lock(m_);
    closeRequested_ = true;
}

std::vector<ScriptedPeer::Frame> ScriptedPeer::Frames() const {
    std::lock_guard lock(m_);
    return frames_;
}

std::vector<uint32_t> ScriptedPeer::Kinds(int connection) const {
    std::vector<uint32_t> kinds;
    for (const auto& f : Frames())
        if (connection == 0 || f.connection == connection) kinds.push_back(f.header.kind);
    return kinds;
}

int ScriptedPeer::Connections() const {
    std::lock_guard lock(m_);
    return connections_;
}

bool ScriptedPeer::WaitFor(const std::function<bool(const std::vector<Frame>&)>& pred,
                           std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    // The predicate runs with m_ held, so it must use its argument and not call Frames() or
    // another locking method.
    return cv_.wait_for(lock, limit, [&] { return pred(frames_); });
}

bool ScriptedPeer::WaitForFrames(size_t count, std::chrono::milliseconds limit) {
    return WaitFor([count](const std::vector<Frame>& f) { return f.size() >= count; }, limit);
}

bool ScriptedPeer::WaitForConnections(int count, std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return connections_ >= count; });
}

ScriptedPeer::Responder ScriptedPeer::LoginAnswer(uint32_t result) {
    return [result](const Frame& f) -> std::vector<ctwire::Bytes> {
        if (f.header.kind != ctwire::kLogin) return {};
        return {ctwire::EncodeResponseFrame(0, result, ctwire::kLogin)};
    };
}

void ScriptedPeer::Run() {
    while (!CMStopRequested()) {
        CMSocket connection;
        if (listener_.Accept(&connection, 100) != 1) continue;
        int number;
        {
            std::lock_guard lock(m_);
            number = ++connections_;
            // A close request or bytes left over from the previous connection must not reach the
            // new one.
            closeRequested_ = false;
            outgoing_.clear();
            cv_.notify_all();
        }
        Serve(connection, number);
    }
}

void ScriptedPeer::Serve(CMSocket& connection, int number) {
    ctwire::Bytes pending;
    uint8_t chunk[4096];
    while (!CMStopRequested()) {
        std::deque<ctwire::Bytes> out;
        bool close;
        {
            std::lock_guard lock(m_);
            // Swapping the queue out lets the sends below run without the lock.
            out.swap(outgoing_);
            close = closeRequested_;
            closeRequested_ = false;
        }
        for (const auto& b : out) {
            if (b.empty()) {
                close = true;
                break;
            }
            connection.Send(b.data(), b.size());
        }
        if (close) return;
        const long n = connection.Recv(chunk, sizeof chunk, 20);
        if (n == CMSocketTimeout) continue;
        if (n <= 0) return;
        pending.insert(pending.end(), chunk, chunk + n);
        Take(pending, number);
    }
}

// Cuts complete request frames off the front of `pending`, records them and
// queues the responder's answers.
void ScriptedPeer::Take(ctwire::Bytes& pending, int number) {
    while (pending.size() >= ctwire::request::kHeaderSize) {
        const auto header = ctwire::DecodeRequestHeader(pending.data());
        if (!header) {  // not a frame start: the client never sends noise
            pending.erase(pending.begin());
            continue;
        }
        const size_t total = ctwire::request::kHeaderSize + header->payloadLength;
        // The payload is still incomplete: the bytes stay in place and the header is decoded again
        // after the next read.
        if (pending.size() < total) return;
        Frame f{number, *header,
                ctwire::Bytes(pending.begin() + ctwire::request::kHeaderSize, pending.begin() + total), false,
                std::chrono::steady_clock::now()};
        f.payloadChecksumOk = ctwire::Checksum(f.payload) == header->payloadChecksum;
        pending.erase(pending.begin(), pending.begin() + total);
        std::lock_guard lock(m_);
        // The responder runs under m_, so it must not call Send or other locking methods. Answers
        // are queued under the same lock that logs the frame, so a test that sees the frame and
        // then calls Send gets its bytes behind them.
        if (responder_)
            for (auto& answer : responder_(f)) outgoing_.push_back(std::move(answer));
        frames_.push_back(std::move(f));
        cv_.notify_all();
    }
}
