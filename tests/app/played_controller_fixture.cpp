/*
 * Plays a controller over a two-step register exchange: a write stores the command, and a later
 * read answers it from the identity last set, either encoded or as the raw identifier. Both return
 * 1 when served and 0 when refused. The mutex guards command and identity, while the silence flag
 * and the count are atomics.
 */
#include "played_controller_fixture.h"

#include <cstring>

void PlayedController::Attach(CDeviceBase& base) {
    base_ = &base;
    // A record started once is never started again: the poll thread that
    // StartThreads would start does not run.
    base.pollThread.Start([] {});
    base.directLink = this;
}

void PlayedController::Answer(const DeviceIdentity& identity) {
    std::lock_guard hold(mutex_);
    identity_ = identity;
}

// Needs Attach first, since base_ is null until then. The identity is set and the silence lifted
// before the base is called, so that a read it makes finds an answer.
void PlayedController::Connect(const DeviceIdentity& identity) {
    Answer(identity);
    silent_ = false;
    base_->OnLinkState(1, LinkSocket);
    base_->ConfirmIdentity();
    base_->SetDeviceOnline(1);
}

int PlayedController::DirectWrite(uint8_t, uint8_t reg, const uint8_t* data, uint32_t len, uint32_t) {
    // The second byte must complement the first: 04 FB passes because 04 ^ FB is FF, while 04 FA
    // returns 0 and leaves the earlier command stored.
    if (silent_ || reg != kRegCommand || len != 2 || static_cast<uint8_t>(data[0] ^ data[1]) != 0xFF) return 0;
    std::lock_guard hold(mutex_);
    command_ = data[0];
    return 1;
}

int PlayedController::DirectRead(uint8_t, uint8_t reg, uint8_t* buffer, uint32_t len) {
    if (silent_ || reg != kRegCommand) return 0;
    std::lock_guard hold(mutex_);
    if (command_ == CmdIdentify && len == kIdentityReplyLength) {
        EncodeIdentityReply(identity_, buffer);
    } else if (command_ == CmdReadUid && len == CDeviceBase::kUidLength) {
        std::memcpy(buffer, identity_.uid.data(), len);
    } else {
        return 0;
    }
    ++exchanges_;
    return 1;
}

DeviceIdentity PlayedIdentity(uint16_t type, uint16_t hardware, bool bootLoader, uint8_t major, uint8_t minor,
                              uint8_t patch, uint8_t uidByte) {
    DeviceIdentity id{.deviceType = type,
                      .loaderProtocol = 1,
                      .hardwareVersion = hardware,
                      .inBootLoader = bootLoader,
                      .versionMajor = major,
                      .versionMinor = minor,
                      .versionPatch = patch};
    id.uid.fill(uidByte);
    return id;
}

void EncodeIdentityReply(const DeviceIdentity& id, uint8_t r[kIdentityReplyLength]) {
    std::memset(r, 0, kIdentityReplyLength);
    // The twelve bits span three bytes: 0xABD puts 2 in the low bits of r[2], 0xAF in r[3] and 1
    // in the top two bits of r[4].
    const uint16_t hw = id.hardwareVersion & 0x0FFF;
    r[0] = id.group;
    r[1] = static_cast<uint8_t>(id.deviceType);
    r[2] = static_cast<uint8_t>(((id.loaderProtocol & 0x3F) << 2) | ((hw >> 10) & 0x03));
    r[3] = static_cast<uint8_t>((hw >> 2) & 0xFF);
    const uint8_t low = id.inBootLoader ? kIdentityBootLoaderMark : static_cast<uint8_t>(id.versionMajor & 0x1F);
    r[4] = static_cast<uint8_t>(((hw & 0x03) << 6) | low);
    // In the boot loader the mark fills the major version's bits, so major and minor each move one
    // byte on and the patch number is left out.
    r[5] = id.inBootLoader ? id.versionMajor : id.versionMinor;
    r[6] = id.inBootLoader ? id.versionMinor : id.versionPatch;
    r[9] = id.flagA ? kIdentityFlagA : 0;
}
