// One client connection: reads requests, answers them, sends what the
// service sends of its own accord.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>

#include "cloud/ct_wire.h"
#include "sim/server/admission.h"
#include "sim/server/request_reader.h"
#include "sim/server/server.h"
#include "support/cm_socket.h"
#include "support/cm_thread.h"

namespace srv {

class Session {
public:
    Session(int id, CMSocket socket, ServerContext& context);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int Start();
    // Raises the thread's stop request and waits for it to end.
    void Stop();
    bool Finished() const { return finished_; }
    // Shut down and about to finish: no longer counts as a session.
    bool Ending() const { return ending_; }
    bool LoggedIn() const { return account_ != nullptr; }
    int Id() const { return id_; }
    // What the service weighs when it must make room (sim/server/admission.h).
    SessionState State() const;

    // Sends one response frame, with a fault applied when one is armed for
    // its kind. Callable from any thread; false when the connection is gone.
    bool Send(uint32_t kind, uint32_t result, ctwire::ByteView payload, uint32_t tag = 0);
    // Makes the session end: the receive wakes and the socket is closed.
    void Shutdown();

private:
    void Run();
    void Handle(const RequestFrame& frame);
    void HandleLogin(const RequestFrame& frame);
    void HandleFirmwareList(const RequestFrame& frame);
    void HandlePackage(const RequestFrame& frame);
    void HandleText(const RequestFrame& frame);
    void AfterLogin();
    bool SendFaulty(FaultKind fault, const ctwire::ResponseHeaderBytes& header, ctwire::ByteView payload);
    void Log(const std::string& text) { context_.log.Line("session " + std::to_string(id_) + ": " + text); }

    // Waits until `at` (the login throttle's time for an attempt); false
    // when the session ends meanwhile.
    bool WaitUntil(std::chrono::steady_clock::time_point at);

    const int id_;
    CMSocket socket_;
    ServerContext& context_;
    const uint32_t address_;
    const std::chrono::steady_clock::time_point connected_;
    // The time of its last whole request, as steady_clock ticks.
    std::atomic<std::chrono::steady_clock::rep> lastHeard_;
    CMThread thread_;
    std::mutex sendLock_;  // keeps each frame's bytes together; guards socket_
    bool closing_ = false;  // under sendLock_
    std::atomic<const Account*> account_{nullptr};
    int loginFailures_ = 0;
    std::atomic<bool> finished_{false};
    std::atomic<bool> ending_{false};
};

}  // namespace srv
