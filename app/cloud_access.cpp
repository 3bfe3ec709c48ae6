#include "app/cloud_access.h"

// The client so far has no session of its own: requests go nowhere and its
// records are empty.

void CloudAccess::SetEventHandler(CloudEventFn, void*) {}
void CloudAccess::ConfigureLogin(const std::string&, const std::string&) {}
void CloudAccess::Start(const std::string&, uint16_t) {}
void CloudAccess::SetDeviceOfInterest(uint16_t, uint16_t) {}
void CloudAccess::SetDebugListing(bool) {}
bool CloudAccess::LoggedIn() const { return false; }
void CloudAccess::RequestFirmwareList() {}
void CloudAccess::RequestFirmware(const uint8_t*, int, int, int) {}
void CloudAccess::RequestFirmwareText(uint32_t, uint16_t) {}
std::vector<FirmwareRow> CloudAccess::CopyCatalogue() const { return {}; }
bool CloudAccess::CatalogueEntry(int, FirmwareRow*) const { return false; }
int CloudAccess::WithFirmwareImage(const std::function<int(const uint8_t*, uint32_t)>&) const { return 0; }
uint32_t CloudAccess::ResourceImageLength() const { return 0; }
int CloudAccess::WithResourceImage(const std::function<int(const uint8_t*, uint32_t)>&) const { return 0; }
std::string CloudAccess::FirmwareText() const { return {}; }
