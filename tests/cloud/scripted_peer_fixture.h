// A scripted cloud service on loopback: it accepts the client's
// connections one at a time, records every request frame, answers through
// a responder the test supplies, and sends or closes on command.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "cloud/ct_wire.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"

class ScriptedPeer {
public:
    struct Frame {
        int connection;  // 1 for the first accepted connection
        ctwire::RequestHeader header;
        ctwire::Bytes payload;
        bool payloadChecksumOk;
        std::chrono::steady_clock::time_point at;
    };
    // Answers to one request frame (whole response frames, sent in order;
    // an empty one closes the connection there).
    using Responder = std::function<std::vector<ctwire::Bytes>(const Frame&)>;

    ScriptedPeer();
    ~ScriptedPeer();

    uint16_t Port() const { return port_; }
    void SetResponder(Responder r);
    // Queues bytes for the current connection.
    void Send(ctwire::Bytes bytes);
    // Closes the current connection (the client then reconnects).
    void CloseConnection();

    std::vector<Frame> Frames() const;
    std::vector<uint32_t> Kinds(int connection = 0) const;  // 0: all connections
    int Connections() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool WaitFor(const std::function<bool(const std::vector<Frame>&)>& pred,
                 std::chrono::milliseconds limit = std::chrono::seconds(10));
    bool WaitForConnections(int count, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Answers the login with `result` (and no payload), as the service does.
    static Responder LoginAnswer(uint32_t result = 0);

private:
    void Run();
    void Serve(CMSocket& connection, int number);
    void Take(ctwire::Bytes& pending, int number);

    CMSocket listener_;
    uint16_t port_ = 0;
    mutable std::mutex m_;
    std::condition_variable cv_;
    Responder responder_;
    std::deque<ctwire::Bytes> outgoing_;
    bool closeRequested_ = false;
    int connections_ = 0;
    std::vector<Frame> frames_;
    CMThread thread_;
};
