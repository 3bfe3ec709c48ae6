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

// A success or a missing package is told by the Part's text alone; every
// other failure by the failed message with, below it, the line that says
// what happened and what to do.
ChangeMessage CChangeSession::MessageOf(ChangeOutcome outcome, When when, const ChangeVersion& written,
                                        const ChangeVersion& seen, const std::string& text) const {
    const char* code = ChangeOutcomeName(outcome);
    if (!text.empty()) {
        const bool refusal = outcome == ChangeOutcome::PackageRefused || outcome == ChangeOutcome::NoPackage;
        return {code, text, refusal ? MessageIcon::Warning : MessageIcon::Error};
    }
    if (outcome == ChangeOutcome::Success)
        return {code, MessageText(ResultMessage(true, Upgrading())), MessageIcon::Information};
    if (outcome == ChangeOutcome::NoPackage)
        return {code, MessageText(MessageId::NoPackage), MessageIcon::Warning};
    return {code, FailedWithLine(Upgrading(), EndingLine(outcome, when, written, seen)), MessageIcon::Error};
}

std::string CChangeSession::EndingLine(ChangeOutcome outcome, When when, const ChangeVersion& written,
                                       const ChangeVersion& seen) const {
    auto line = [](MessageId id) { return std::string(MessageText(id)); };
    switch (outcome) {
        case ChangeOutcome::StillInBootLoader: return line(MessageId::StillInBootLoader);
        case ChangeOutcome::NotIdentified: return line(MessageId::NotIdentified);
        case ChangeOutcome::LoaderRefused: return line(MessageId::LoaderRefused);
        case ChangeOutcome::ResourceDropped: return line(MessageId::ResourceDropped);
        case ChangeOutcome::NothingChanged: return line(MessageId::NothingChanged);
        case ChangeOutcome::ResourceFailed: return line(MessageId::ResourceNotWritten);
        case ChangeOutcome::OtherController:
            switch (when) {
                case When::AfterFirmware: return line(MessageId::OtherController);
                case When::DuringFirmware: return line(MessageId::OtherControllerDuringWrite);
                case When::DuringResource: return line(MessageId::OtherControllerDuringResource);
                case When::AfterResource: return line(MessageId::OtherControllerAfterResource);
            }
            break;
        case ChangeOutcome::VersionMismatch:
            return VersionMismatchText(seen.known ? seen.Text() : "?", written.Text());
        default: break;
    }
    // The firmware write failed in its course (or for a reason not told).
    return line(MessageId::FirmwareNotComplete);
}
