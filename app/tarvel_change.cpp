// The firmware change from the user's side: the list's clicks, the package
// answer, and the change session's events as window operations (the
// progress bar, tones, messages, the list). The change itself runs in its
// session (change_session.cpp). Part of CTarvelDlg (the wiring and the
// reports are in tarvel_dlg.cpp).
#include "app/tarvel_dlg.h"
#include "support/log.h"

namespace {

struct Tone {
    uint32_t frequencyHz;
    uint32_t durationMs;
};
constexpr Tone kSuccessTone[] = {{2500, 700}};
constexpr Tone kFailureTone[] = {{3000, 200}, {4000, 200}, {3000, 200}};

}  // namespace

void CTarvelDlg::OnListClick(int row) {
    window_.SetDescriptionText("");
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return;
    RequestDescription(entry);
}

void CTarvelDlg::RequestDescription(const FirmwareRow& entry) { cloud_.RequestFirmwareText(entry.id, langId); }

void CTarvelDlg::OnListDblClick(int row) {
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return;
    session_.Request(entry, "service " + ServiceAddress());
}

void CTarvelDlg::OnPackageReceived(uint32_t result) {
    Log(LogLevel::Verbose, "change", "package answer: result %u", unsigned(result));
    // A package fetched for a file goes to its taker, not to the controller.
    PackageFetched fetched;
    FetchedPackage package;
    {
        std::lock_guard hold(fetchLock_);
        fetched = std::move(fetch_);
        fetch_ = nullptr;
        package.entry = fetchEntry_;
    }
    if (!fetched) {
        session_.OnPackage(result);
        return;
    }
    package.result = result;
    if (result == 0) cloud_.CopyPackage(&package.firmware, &package.resource);
    fetched(package);
}

bool CTarvelDlg::FetchPackage(int row, const uint8_t uid[CDeviceBase::kUidLength], PackageFetched done) {
    FirmwareRow entry;
    if (!cloud_.CatalogueEntry(row, &entry)) return false;
    {
        std::lock_guard hold(fetchLock_);
        fetch_ = std::move(done);
        fetchEntry_ = entry;
    }
    cloud_.RequestFirmware(uid, entry.major, entry.minor, entry.patch);
    return true;
}

void CTarvelDlg::SelectCatalogue(uint16_t deviceType, uint16_t hardwareVersion) {
    cloud_.SetDeviceOfInterest(deviceType, hardwareVersion);
    cloud_.RequestFirmwareList();
}

// --- The change's events as window operations ---------------------------------

void CTarvelDlg::OnChangeEvent(const ChangeEvent& e) {
    if (closed_) return;
    switch (e.kind) {
        case ChangeEvent::Kind::Refused:
            window_.ShowCodedMessage(e.message.code.c_str(), e.message.text, e.message.icon);
            break;
        case ChangeEvent::Kind::Asked: break;  // the question was the window's own
        case ChangeEvent::Kind::StageBegins:
            if (e.stage == ChangeStage::Firmware) {
                window_.EnableFirmwareList(false);
                ShowProgress(0);
                ShowProgressRange(e.range);
            } else {
                ShowProgress(e.position);
            }
            break;
        case ChangeEvent::Kind::Progress: ShowWriteProgress(e.position); break;
        case ChangeEvent::Kind::Ended: ShowEnd(e); break;
    }
}

void CTarvelDlg::ShowEnd(const ChangeEvent& e) {
    const ChangeMessage& m = e.message;
    // A change that ended before its write began: the list and the bar are
    // as they were, and there is no tone.
    if (e.stage == ChangeStage::Package) {
        window_.ShowCodedMessage(m.code.c_str(), m.text, m.icon);
        return;
    }
    const bool listFirst = e.stage == ChangeStage::Resource;
    if (listFirst) {
        window_.EnableFirmwareList(true);
        ShowProgress(0);
    }
    if (e.result.Succeeded()) {
        SuccessTone();
        if (!listFirst) ShowProgress(0);
    } else {
        if (!listFirst) ShowProgress(0);
        FailureTone();
    }
    window_.ShowCodedMessage(m.code.c_str(), m.text, m.icon);
    if (!listFirst) window_.EnableFirmwareList(true);
}

void CTarvelDlg::ShowWriteProgress(int position) {
    if (shownProgress_.exchange(position) == position) return;
    window_.SetProgress(position);
}

void CTarvelDlg::ShowProgress(int position) {
    shownProgress_ = position;
    window_.SetProgress(position);
}

void CTarvelDlg::ShowProgressRange(int maximum) {
    shownProgress_ = -1;
    window_.SetProgressRange(maximum);
}

void CTarvelDlg::SuccessTone() {
    for (const Tone& t : kSuccessTone) window_.Beep(t.frequencyHz, t.durationMs);
}

void CTarvelDlg::FailureTone() {
    for (const Tone& t : kFailureTone) {
        if (closed_) return;
        window_.Beep(t.frequencyHz, t.durationMs);
    }
}

CTarvelDlg::LinkInUse CTarvelDlg::CurrentLink() const {
    const uint32_t kind = deviceBase.linkKind;
    LinkInUse link{kind, deviceBase.CurrentAdapter()};
    // The node is known exactly while the link is up.
    if (link.adapter.node.empty()) link.kind = LinkNone;
    return link;
}

