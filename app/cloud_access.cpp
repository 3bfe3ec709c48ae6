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

int CloudAccess::Start(const TarvelSettings& settings, uint16_t languageId) {
    CTLoginSettings login;
    login.account = ctwire::FromUtf8(settings.cloudAccount);
    // Copied, not moved, so that the converted text can be wiped (the
    // login settings wipe their own copy when they go).
    std::u16string converted = ctwire::FromUtf8(settings.cloudPassword);
    login.password = converted;
    CMWipeString(converted);
    login.host = settings.cloudHost;
    login.port = settings.cloudPort;
    login.languageId = languageId;
    login.loginKind = 0;
    return client_.Start(login);
}

void CloudAccess::SetDeviceOfInterest(uint16_t deviceType, uint16_t hardwareVersion) {
    client_.SetDeviceOfInterest(deviceType, hardwareVersion);
}

void CloudAccess::SetDebugListing(bool on) { client_.SetDebugListing(on); }

bool CloudAccess::LoggedIn() const { return client_.LoggedIn(); }

void CloudAccess::RequestFirmwareList() { client_.RequestFirmwareList(); }

void CloudAccess::RequestFirmware(const uint8_t uid[12], int major, int minor, int patch) {
    // The casts keep only the low eight bits, so 256 would be passed on as 0. Callers must bring
    // parts of 0..255, the range ParseVersion accepts.
    client_.RequestFirmware(uid, static_cast<uint8_t>(major), static_cast<uint8_t>(minor), static_cast<uint8_t>(patch));
}

void CloudAccess::RequestFirmwareText(uint32_t firmwareId) { client_.RequestFirmwareText(firmwareId); }

std::vector<FirmwareRow> CloudAccess::CopyCatalogue() const {
    std::vector<FirmwareRow> rows;
    CMLockGuard hold(client_.FirmwareList().lock);
    for (CMNode* n = client_.FirmwareList().head; n; n = n->next)
        rows.push_back(RowOf(*static_cast<CTResponseFirmwareNode*>(n)));
    return rows;
}

bool CloudAccess::CatalogueEntry(int row, FirmwareRow* out) const {
    if (row < 0) return false;
    CMLockGuard hold(client_.FirmwareList().lock);
    if (row >= client_.FirmwareList().count) return false;
    CMNode* n = client_.FirmwareList().head;
    for (int i = 0; n && i < row; ++i) n = n->next;
    if (!n) return false;
    *out = RowOf(*static_cast<CTResponseFirmwareNode*>(n));
    return true;
}

int CloudAccess::WithFirmwareImage(const std::function<int(const uint8_t*, uint32_t)>& take) const {
    const CMBuffer& image = client_.FirmwarePackage().firmwareImage;
    return take(image.data, image.length);
}

int CloudAccess::WithPackageImages(
    const std::function<int(const uint8_t*, uint32_t, const uint8_t*, uint32_t)>& take) const {
    const CMBuffer& firmware = client_.FirmwarePackage().firmwareImage;
    const CMBuffer& resource = client_.FirmwarePackage().resourceImage;
    return take(firmware.data, firmware.length, resource.data, resource.length);
}

void CloudAccess::CopyPackage(std::vector<uint8_t>* firmware, std::vector<uint8_t>* resource) const {
    CMLockGuard hold(client_.FirmwarePackage().lock);
    const CMBuffer& f = client_.FirmwarePackage().firmwareImage;
    const CMBuffer& r = client_.FirmwarePackage().resourceImage;
    firmware->assign(f.data, f.data + f.length);
    resource->assign(r.data, r.data + r.length);
}

uint32_t CloudAccess::ResourceImageLength() const {
    CMLockGuard hold(client_.FirmwarePackage().lock);
    return client_.FirmwarePackage().resourceImage.length;
}

int CloudAccess::WithResourceImage(const std::function<int(const uint8_t*, uint32_t)>& take) const {
    CMLockGuard hold(client_.FirmwarePackage().lock);
    const CMBuffer& image = client_.FirmwarePackage().resourceImage;
    return take(image.data, image.length);
}

std::string CloudAccess::FirmwareText() const {
    CMLockGuard hold(client_.FirmwareText().lock);
    const auto& text = client_.FirmwareText().firmwareText;
    return text ? PrintableServiceText(text->c_str(), text->size(), ServiceTextLines::Many) : std::string();
}
