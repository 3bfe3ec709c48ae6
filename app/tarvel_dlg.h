// The main window object: owns the four workers for its whole life, wires
// and starts them, turns their reports into window operations, and stops
// them in order when it is destroyed. It has no user interface of its own:
// every visible effect goes through the WindowOps it is given.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>
#include <string>

#include "app/change_record.h"
#include "app/change_result.h"
#include "app/change_session.h"
#include "app/cloud_access.h"
#include "app/link_hints.h"
#include "app/settings.h"
#include "app/ui_texts.h"
#include "app/window_ops.h"
#include "cloud/ct_client.h"
#include "device/cm_device.h"
#include "device/device_resource.h"
#include "device/device_turbine.h"
#include "link/device_base.h"
#include "package/package_file.h"
#include "tarvel_version.h"

// The window's title is the text technicians know it by; it stays the same
// from one release to the next (the release is in --version and the
// packages).
constexpr const char* kTarvelTitle = "Upgrade Tools V1.2.16";

// The codes the two resource-writing workers raise come with the workers
// (device/device_resource.h, device/device_turbine.h); the window's names
// for the resource writer's.
constexpr int32_t NotifyResourceWriteBegin = NotifyResourceBegin;
constexpr int32_t NotifyResourceWriteEnd = NotifyResourceEnd;
constexpr int32_t NotifyResourceWriteProgress = NotifyResourceProgress;

// Client event 7 (a response was handled) and the kinds the window uses.
constexpr uint32_t kClientEventHandled = 7;
enum CloudKind : uint32_t {
    KindLogin = 10,
    KindFirmwareList = 200,
    KindFirmwarePlain = 210,
    KindFirmwarePacked = 211,
    KindFirmwareText = 310,
};

class CTarvelDlg : private ChangeListener {
public:
    explicit CTarvelDlg(WindowOps& window);
    ~CTarvelDlg();
    CTarvelDlg(const CTarvelDlg&) = delete;
    CTarvelDlg& operator=(const CTarvelDlg&) = delete;

    // The initialisation hook: wires the workers, starts the device link and
    // the client. langId is the system default language identifier.
    int OnInitDialog(const TarvelSettings& settings, uint16_t langId);
    // The user closed the window: from now on reports have no visible effect.
    void Close();
    bool IsClosed() const { return closed_.load(); }
    // New cloud settings from the user: the client logs in again with them.
    void ApplyCloudSettings(const TarvelSettings& settings);

    // The device base's global listener.
    static void OnDeviceEvent(int32_t code, int32_t value, void* context);
    // The client's event handler.
    static void OnClientEvent(void* context, uint32_t event, uint32_t kind, uint32_t result, uint32_t extra);

    // The user's actions, on the window's thread. row is the index of the
    // row under the mouse, or -1.
    void OnListClick(int row);
    void OnListDblClick(int row);
    // The description of a build, in the user's language: the answer sets
    // the description field (client event 310).
    void RequestDescription(const FirmwareRow& entry);
    // The hidden gesture on the adapter label: lists debug builds from now on.
    void OnDebugGesture();
    // Tells, once per cause, why a plugged-in adapter or serial port cannot
    // be used (a warning message each). The front end calls it now and then
    // on the window's thread (a timer): the links only record the cause,
    // since a link thread must never wait for a message to be read.
    void CheckLinkAccess();

    // Where each change is recorded (none: not recorded). Set before the
    // first change; the sink outlives the controller.
    void SetHistorySink(HistorySink* sink) { session_.SetHistorySink(sink); }
    // The change session: a front end that acts on a change's events
    // (tarvel-cli) adds its listener there, after the window's own, and
    // starts its changes there.
    CChangeSession& Changes() { return session_; }

    // A package fetched to be kept (tarvel-cli download) instead of written:
    // the service's result, and on 0 the two images and the catalogue entry.
    struct FetchedPackage {
        uint32_t result = 0;
        FirmwareRow entry;
        std::vector<uint8_t> firmware;
        std::vector<uint8_t> resource;
    };
    using PackageFetched = std::function<void(const FetchedPackage&)>;
    // Asks for the build of `row` for the device of interest; `done` is
    // called once, on the client's dispatch thread, when the package arrives.
    // False when the catalogue has no such row.
    bool FetchPackage(int row, const uint8_t uid[CDeviceBase::kUidLength], PackageFetched done);
    // The catalogue of a device named by type and hardware version, with no
    // controller connected (the request goes out once the client logs in).
    void SelectCatalogue(uint16_t deviceType, uint16_t hardwareVersion);
    void RequestCatalogue() { cloud_.RequestFirmwareList(); }
    // A change from a package file that has been read and verified
    // (CChangeSession::Install).
    void InstallPackage(const PackageContents& package, const std::string& source) {
        session_.Install(package, source);
    }
    // A package file refused before a change could begin (it did not read).
    void RecordRefusedFile(const std::string& source, const std::string& message) {
        session_.RecordRefusedFile(source, message);
    }
    // "HOST:PORT" of the firmware service in use.
    std::string ServiceAddress() const;
    // The service's answer to the last login with the settings in use: 0
    // accepted, another value refused, kCTNoLoginResult none yet (the
    // service cannot be reached, or has not answered). Set before the
    // network lamp changes for that answer.
    uint32_t LastLoginResult() const { return cloud_.LastLoginResult(); }

    // The controller connected now, as one value.
    DeviceIdentity ConnectedIdentity() const { return deviceBase.Identity(); }
    // True from the start of a firmware write until its change has ended
    // (both stages): closing the window then cuts a write.
    bool ChangeRunning() const { return session_.Running(); }
    // The stage a running change is in (Firmware when none runs).
    ChangeStage RunningStage() const { return session_.Stage(); }
    // The result of the last change that ended (serial 0: none yet).
    ChangeResult LastResult() const { return session_.LastResult(); }

    // The state the front ends show and decide by.
    // The language of every text, fixed by OnInitDialog (English before).
    bool Chinese() const { return chinese != 0; }
    uint16_t LanguageId() const { return langId; }
    // The direction of the last confirmed change: true for an upgrade.
    bool Upgrading() const { return session_.Upgrading(); }
    // True once the hidden gesture has turned the debug listing on.
    bool DebugMode() const { return debugMode != 0; }
    // True while a link to the adapter is up (the adapter lamp is green).
    bool LinkUp() const { return deviceBase.linkUp != 0; }
    // The link up now: its kind (LinkNone while none is) and where its
    // adapter sits (all empty then).
    struct LinkInUse {
        uint32_t kind = LinkNone;
        AdapterPlace adapter;
    };
    LinkInUse CurrentLink() const;
    // The identity record of the controller connected now, from the
    // identity the poll thread last took (all zero before the first).
    CMDevice ConnectedDevice() const;
    // Why the adapter's HID link and its serial port cannot be opened now.
    LinkAccessReport HidAccess() const { return deviceBase.HidAccess(); }
    LinkAccessReport UartAccess() const { return deviceBase.UartAccess(); }
    // The link hints due now, each cause once per run, in the controller's
    // language; CheckLinkAccess shows these. None while a link is up.
    std::vector<std::string> TakeLinkHints();

private:
    // Tests play a worker's part through this (tests/app/tarvel_dlg_probe.h).
    friend struct CTarvelDlgProbe;

    void HandleDeviceEvent(int32_t code, int32_t value);
    void HandleClientEvent(uint32_t kind, uint32_t result);
    // The change's events as window operations, in the Parts' order.
    void OnChangeEvent(const ChangeEvent& event) override;
    // Ends the change on the screen: tone, progress, message, list. At the
    // end of stage one the list is enabled after the message, at the end of
    // stage two before it; a change that ended before its write shows its
    // message alone.
    void ShowEnd(const ChangeEvent& event);
    // The progress bar, through these only. The writes report after every
    // block (8192 reports for a 256 KiB image in the simple scheme, one per
    // 32 bytes of a resource image) with at most a few hundred positions
    // among them, and the window's call waits for its own thread: a
    // reported position is passed on only when it differs from the one
    // shown. The change's own settings of the bar always are.
    void ShowWriteProgress(int position);
    void ShowProgress(int position);
    void ShowProgressRange(int maximum);
    void UpdateDeviceInfo();
    void FillFirmwareList(uint32_t result);
    void OnPackageReceived(uint32_t result);
    void SuccessTone();
    void FailureTone();
    bool DevicePresent() const;

    int debugMode = 0;
    int chinese = 0;
    uint16_t langId = 0;
    // A pause right after the device threads start, for the tests of the
    // start-up's order (a controller may be identified meanwhile).
    std::chrono::milliseconds startPause_{0};

    // Declared in construction order, before everything that refers to
    // them; destroyed explicitly in the order resource writer, turbine
    // worker, device base, client.
    CTClient client;
    CDeviceBase deviceBase;
    CDeviceTurbine turbine;
    CDeviceResource resource;

    WindowOps& window_;
    CloudAccess cloud_;
    CLinkHints linkHints_;
    CChangeSession session_;
    std::atomic<bool> closed_{false};
    // The position last passed to the window; -1 when unknown (before the
    // first, and after a new range, which may have moved the bar).
    std::atomic<int> shownProgress_{-1};
    // Guards the fetch.
    mutable std::mutex fetchLock_;
    PackageFetched fetch_;
    FirmwareRow fetchEntry_;
    mutable std::mutex serviceLock_;
    std::string serviceHost_;
    uint16_t servicePort_ = 0;
};
