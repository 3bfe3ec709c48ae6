// The end of a change: its result, the message that tells it, its record,
// and the event that reports it. Part of CChangeSession (the flow is in
// change_session.cpp).
#include "app/change_session.h"

#include "app/ui_texts.h"
#include "support/log.h"

namespace {

const char* StageName(ChangeStage stage) {
    switch (stage) {
        case ChangeStage::Package: return "package";
        case ChangeStage::Firmware: return "firmware";
        case ChangeStage::Resource: return "resource";
    }
    return "?";
}

}  // namespace

void CChangeSession::End(ChangeOutcome outcome, ChangeStage stage, const Active& change, When when,
                         const std::string& text) {
    Log(LogLevel::Info, "change", "ended: %s (%s stage)", ChangeOutcomeName(outcome), StageName(stage));
    ChangeResult result;
    result.outcome = outcome;
    result.stage = stage;
    result.upgrade = Upgrading();
    if (change.hasTarget) result.written = change.target.version;
    // Only the controller the change was for: another one's version is not
    // this change's result, nor is what one that no longer answers showed.
    if (outcome != ChangeOutcome::NotIdentified) result.seen = SeenVersion(change);
    {
        std::lock_guard hold(lock_);
        active_ = {};
        result.serial = lastResult_.serial + 1;
        lastResult_ = result;
    }
    ChangeEvent e;
    e.kind = ChangeEvent::Kind::Ended;
    e.stage = stage;
    e.result = result;
    e.message = MessageOf(outcome, when, result.written, result.seen, text);
    const char* recorded = result.Succeeded()                         ? kHistoryOk
                           : outcome == ChangeOutcome::PackageRefused ? kHistoryRefused
                                                                      : kHistoryFailed;
    // Recorded before anyone hears of the end: a front end may end the
    // program as soon as it has shown the message.
    history_.End(recorded, e.message.text,
                 result.seen.known ? std::optional<std::string>(result.seen.Text()) : std::nullopt);
    Emit(e);
}

void CChangeSession::EndUnseen() {
    Log(LogLevel::Info, "change", "ended: the controller went away before the write");
    history_.End(kHistoryFailed, "", std::nullopt);
}

ChangeMessage CChangeSession::MessageOf(ChangeOutcome outcome, When when, const ChangeVersion& written,
                                        const ChangeVersion& seen, const std::string& text) const {
    const char* code = ChangeOutcomeName(outcome);
    auto of = [&](MessageId id, MessageIcon icon) { return ChangeMessage{code, MessageText(id), icon}; };
    if (!text.empty()) {
        const bool refusal = outcome == ChangeOutcome::PackageRefused || outcome == ChangeOutcome::NoPackage;
        return {code, text, refusal ? MessageIcon::Warning : MessageIcon::Error};
    }
    switch (outcome) {
        case ChangeOutcome::Success: return of(ResultMessage(true, Upgrading()), MessageIcon::Information);
        case ChangeOutcome::NoPackage: return of(MessageId::NoPackage, MessageIcon::Warning);
        case ChangeOutcome::StillInBootLoader: return of(MessageId::StillInBootLoader, MessageIcon::Error);
        case ChangeOutcome::NotIdentified: return of(MessageId::NotIdentified, MessageIcon::Error);
        case ChangeOutcome::LoaderRefused: return of(MessageId::LoaderRefused, MessageIcon::Error);
        case ChangeOutcome::ResourceDropped: return of(MessageId::ResourceDropped, MessageIcon::Error);
        case ChangeOutcome::NothingChanged: return of(MessageId::NothingChanged, MessageIcon::Error);
        case ChangeOutcome::OtherController:
            switch (when) {
                case When::AfterFirmware: return of(MessageId::OtherController, MessageIcon::Error);
                case When::DuringFirmware: return of(MessageId::OtherControllerDuringWrite, MessageIcon::Error);
                case When::DuringResource: return of(MessageId::OtherControllerDuringResource, MessageIcon::Error);
                case When::AfterResource: return of(MessageId::OtherControllerAfterResource, MessageIcon::Error);
            }
            break;
        case ChangeOutcome::VersionMismatch:
            return {code, VersionMismatchText(seen.known ? seen.Text() : "?", written.Text()),
                    MessageIcon::Error};
        default: break;
    }
    return of(ResultMessage(false, Upgrading()), MessageIcon::Error);
}
