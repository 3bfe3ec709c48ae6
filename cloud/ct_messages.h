// The login record and the four lists the service sends besides the
// catalogue: users, device detail, device records and strings. Each is
// rebuilt from its answer under its own lock by the dispatch thread and
// announced with event 7; nothing else in the tool reads them.
#pragma once

#include <cstdint>

#include "cloud/ct_event.h"
#include "cloud/ct_response.h"
#include "support/cm_buffer.h"
#include "support/cm_list.h"
#include "support/cm_mutex.h"

// Kind 10: what an accepted login carried.
class CTResponseLogin {
public:
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
    CMBuffer userName;  // UTF-16 text with its terminator; empty for none
    uint32_t userValue = 0;
};

class CTResponseUserNode : public CMNode {
public:
    CMBuffer userName;  // UTF-16 text with its terminator; empty for an empty name
    uint32_t userValue = 0;
};

// Kind 50, in the order received.
class CTResponseUserList : public CMList {
public:
    ~CTResponseUserList() override;
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
};

class CTResponseDeviceNode : public CMNode {
public:
    uint16_t codeFirst = 0, codeSecond = 0;
    CMBuffer detailText;  // UTF-16 text with its terminator
};

// The key of CTResponseDeviceDetail::Match.
struct CTDeviceDetailKey {
    uint16_t codeFirst = 0, codeSecond = 0;
};

// Kind 100, in the order received.
class CTResponseDeviceDetail : public CMList {
public:
    ~CTResponseDeviceDetail() override;
    // key: a CTDeviceDetailKey. 0 when both codes equal the key's.
    int32_t Match(CMNode* node, const void* key) override;
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
};

class CTResponseDeviceRecordNode : public CMNode {
public:
    uint32_t recordId = 0;
    char16_t recordName[32] = {};   // copied whole: no terminator when full
    char16_t recordText[128] = {};  // likewise
};

// Kind 150, by descending recordName.
class CTResponseDeviceRecordList : public CMList {
public:
    ~CTResponseDeviceRecordList() override;
    int32_t Compare(CMNode* a, CMNode* b) override;
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
};

class CTResponseStringNode : public CMNode {
public:
    uint32_t stringId = 0;
    uint16_t stringCode = 0;
    char16_t stringText[33] = {};  // 32 code units and the terminator
};

// Kind 300, by ascending stringCode; among equal codes the later first.
class CTResponseStringList : public CMList {
public:
    ~CTResponseStringList() override;
    int32_t Compare(CMNode* a, CMNode* b) override;
    void Decode(CTResponseData& r);

    CMMutex lock;
    CTEventSink* owner = nullptr;
};
