// What the window asks of the cloud client and reads from its records.
// Every read of a record takes that record's own lock and copies what it
// needs out, so the window never updates a control while it holds one.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/window_ops.h"
#include "cloud/ct_client.h"

// The client's event handler: (context, event, kind, result, extra).
using CloudEventFn = CTEventHandler;

constexpr uint16_t kCloudNone = 0xFFFF;

class CloudAccess {
public:
    explicit CloudAccess(CTClient& client) : client_(client) {}

    void SetEventHandler(CloudEventFn handler, void* context);
    // Login parameters: debug listing off, login kind 0, the account and
    // password. The device of interest stays as it is, so that new
    // settings bring the catalogue of the device that is present.
    void ConfigureLogin(const std::string& account, const std::string& password);
    // Applies host and port and (re)connects; 0 when a setting cannot be
    // sent as it is.
    int Start(const std::string& host, uint16_t port);

    // The device whose builds the catalogue and package requests name
    // (kCloudNone for none).
    void SetDeviceOfInterest(uint16_t deviceType, uint16_t hardwareVersion);
    void SetDebugListing(bool on);
    bool LoggedIn() const;
    // The result of the last login answer since the settings were applied
    // (kCTNoLoginResult: none yet).
    uint32_t LastLoginResult() const { return client_.lastLoginResult.load(); }

    void RequestFirmwareList();
    void RequestFirmware(const uint8_t uid[12], int major, int minor, int patch);
    void RequestFirmwareText(uint32_t firmwareId, uint16_t languageId);

    // The catalogue in list order.
    std::vector<FirmwareRow> CopyCatalogue() const;
    // The entry shown in `row`; false when the catalogue has no such entry.
    bool CatalogueEntry(int row, FirmwareRow* out) const;

    // Hands the firmware image of the last package to `take` (data, length).
    // For the client's dispatch thread, right after the package event: no
    // other decoder runs then, so no lock is taken.
    int WithFirmwareImage(const std::function<int(const uint8_t*, uint32_t)>& take) const;
    // Both images of the last package (firmware, then resource), for the
    // same thread at the same moment: no lock is taken, so `take` may show
    // a message without holding one.
    int WithPackageImages(
        const std::function<int(const uint8_t*, uint32_t, const uint8_t*, uint32_t)>& take) const;
    // Copies of both images of the last package, under the package lock.
    void CopyPackage(std::vector<uint8_t>* firmware, std::vector<uint8_t>* resource) const;
    // The resource image of the last package, under the package lock.
    uint32_t ResourceImageLength() const;
    int WithResourceImage(const std::function<int(const uint8_t*, uint32_t)>& take) const;

    // The description of the last text answer, "" when it has none.
    std::string FirmwareText() const;

private:
    CTClient& client_;
};
