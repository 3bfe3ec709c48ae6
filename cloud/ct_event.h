// Events that leave the cloud client, and the one path they take.
#pragma once

#include <cstdint>

// Event codes handed to the client's event handler with (kind, result,
// extra).
enum CTEvent : uint32_t {
    CTEventConnected = 0,       // the login request has just been sent
    CTEventDisconnected = 1,    // the connection ended
    CTEventHeaderChecksum = 2,  // a response header failed its checksum (kind 0)
    CTEventPayloadChecksum = 3, // a response payload failed its checksum
    CTEventRequest = 4,         // a request is about to be sent
    CTEventHeader = 5,          // a response header was accepted
    CTEventProgress = 6,        // payload progress: result = declared length, extra = received
    CTEventHandled = 7,         // a response was handled: result = its result
};

// What the parser and the response records report through: the client's
// Notify. Kept apart so that the parser and the decoders can be driven
// without a connection (tests, fuzzing).
class CTResponseData;

class CTEventSink {
public:
    virtual ~CTEventSink() = default;
    virtual void Notify(uint32_t event, uint32_t kind, uint32_t result, uint32_t extra) = 0;
    // A complete response is about to be queued for the dispatch thread (on
    // the parser's thread, so before it can have been decoded).
    virtual void Queued(const CTResponseData& /*response*/) {}
};
