/*
 * Passes the window's requests on to the cloud client and turns the client's records into plain
 * rows, byte vectors and strings. Login settings and the debug flag are only stored in the client
 * here; Start hands over host and port. The catalogue, the package and the text answer each have
 * their own lock. Most readers take it and return copies, while the callback readers lend out the
 * client's own buffers for the length of one call.
 */
#include "app/cloud_access.h"

#include "app/firmware_rows.h"
#include "cloud/ct_wire.h"
#include "support/cm_secret.h"

namespace {

// The service's texts reach the window and the terminal only as printable
// text.
FirmwareRow RowOf(const CTResponseFirmwareNode& n) {
    // The date is bounded by the size of its array, so one that fills it without a closing NUL is
    // not read past its end.
    return MakeFirmwareRow(n.firmwareId, n.major, n.minor, n.patch, n.debugBuild != 0,
                           PrintableServiceText(n.createDate, std::size(n.createDate), ServiceTextLines::One),
                           n.firmwareSize, n.resourceSize);
}

}  // namespace

void CloudAccess::SetEventHandler(CloudEventFn handler, void* context) { client_.SetEventHandler(handler, context); }

// Debug listing is reset here, so a caller that wants it on must call SetDebugListing after this,
// not before.
void CloudAccess::ConfigureLogin(const std::string& account, const std::string& password) {
    client_.debugListing = 0;
    client_.loginKind = 0;
    client_.account = ctwire::FromUtf8(account);
    // Copied, not moved, so that the converted text can be wiped; the
    // client's old password is wiped before its buffer can be freed.
    std::u16string converted = ctwire::FromUtf8(password);
    CMWipeString(client_.password);
    client_.password = converted;
    CMWipeString(converted);
}

int CloudAccess::Start(const std::string& host, uint16_t port) { return client_.Start(host, port); }

void CloudAccess::SetDeviceOfInterest(uint16_t deviceType, uint16_t hardwareVersion) {
    client_.SetDeviceOfInterest(deviceType, hardwareVersion);
}

void CloudAccess::SetDebugListing(bool on) { client_.debugListing = on ? 1 : 0; }

bool CloudAccess::LoggedIn() const { return client_.loggedIn != 0; }

void CloudAccess::RequestFirmwareList() { client_.RequestFirmwareList(); }

void CloudAccess::RequestFirmware(const uint8_t uid[12], int major, int minor, int patch) {
    // The casts keep only the low eight bits, so 256 would be passed on as 0. Callers must bring
    // parts of 0..255, the range ParseVersion accepts.
    client_.RequestFirmware(uid, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint8_t>(patch));
}

void CloudAccess::RequestFirmwareText(uint32_t firmwareId, uint16_t languageId) {
    client_.RequestFirmwareText(firmwareId, languageId);
}

std::vector<FirmwareRow> CloudAccess::CopyCatalogue() const {
    std::vector<FirmwareRow> rows;
    // Held for the whole walk, because the loop follows the list's own links. The rows own their
    // strings and stay valid after the lock is released.
    CMLockGuard hold(client_.firmwareList.lock);
    for (CMNode* n = client_.firmwareList.head; n; n = n->next)
        rows.push_back(RowOf(*static_cast<CTResponseFirmwareNode*>(n)));
    return rows;
}

// Rows count from 0 at the list head, in the order of CopyCatalogue, so a row number fits only
// while the list is unchanged since that copy. When the result is false, *out is left as it was.
bool CloudAccess::CatalogueEntry(int row, FirmwareRow* out) const {
    if (row < 0) return false;
    CMLockGuard hold(client_.firmwareList.lock);
    if (row >= client_.firmwareList.count) return false;
    CMNode* n = client_.firmwareList.head;
    // Row 2 takes two steps and ends on the third node.
    for (int i = 0; n && i < row; ++i) n = n->next;
    if (!n) return false;
    *out = RowOf(*static_cast<CTResponseFirmwareNode*>(n));
    return true;
}

int CloudAccess::WithFirmwareImage(const std::function<int(const uint8_t*, uint32_t)>& take) const {
    const CMBuffer& image = client_.firmwarePackage.firmwareImage;
    return take(image.data, image.length);
}

int CloudAccess::WithPackageImages(
    const std::function<int(const uint8_t*, uint32_t, const uint8_t*, uint32_t)>& take) const {
    const CMBuffer& firmware = client_.firmwarePackage.firmwareImage;
    const CMBuffer& resource = client_.firmwarePackage.resourceImage;
    return take(firmware.data, firmware.length, resource.data, resource.length);
}

void CloudAccess::CopyPackage(std::vector<uint8_t>* firmware, std::vector<uint8_t>* resource) const {
    // One hold covers both copies. With a hold for each, a new package could arrive in between and
    // pair the firmware of one with the resource of another.
    CMLockGuard hold(client_.firmwarePackage.lock);
    const CMBuffer& f = client_.firmwarePackage.firmwareImage;
    const CMBuffer& r = client_.firmwarePackage.resourceImage;
    firmware->assign(f.data, f.data + f.length);
    resource->assign(r.data, r.data + r.length);
}

// The length may be outdated once the lock is released, so code working on the bytes should use
// the length that WithResourceImage passes.
uint32_t CloudAccess::ResourceImageLength() const {
    CMLockGuard hold(client_.firmwarePackage.lock);
    return client_.firmwarePackage.resourceImage.length;
}

// The lock is held until `take` returns, so slow work in it keeps CopyPackage and
// ResourceImageLength waiting on other threads.
int CloudAccess::WithResourceImage(const std::function<int(const uint8_t*, uint32_t)>& take) const {
    CMLockGuard hold(client_.firmwarePackage.lock);
    const CMBuffer& image = client_.firmwarePackage.resourceImage;
    return take(image.data, image.length);
}

std::string CloudAccess::FirmwareText() const {
    CMLockGuard hold(client_.firmwareText.lock);
    const auto& text = client_.firmwareText.firmwareText;
    // An absent text and an empty one both come back as "".
    return text ? PrintableServiceText(text->c_str(), text->size(), ServiceTextLines::Many) : std::string();
}
