/*
 * Puts one gate in front of the resource protocols: OnCommand, OnWrite and OnRead ask Answers
 * first and reach the family's virtual only when it returns true. The family reports progress back
 * through BlockStored, which starts the busy time and counts the faults, and through WriteEnded,
 * which saves the store. Replacement and saving share replaced_, which turns later saves into
 * no-ops.
 */
#include "sim/devsim/image_store_handler.h"

#include <cstdio>

namespace devsim {

ImageStoreHandler::ImageStoreHandler(uint8_t deviceType, uint32_t capacity, const ResourceOptions& options)
    : deviceType_(deviceType), capacity_(capacity), outPath_(options.outPath), store_(capacity),
      faults_(options.faults) {}

bool ImageStoreHandler::Mine(SimController& device) const {
    const DeviceState& s = device.State();
    return s.deviceType == deviceType_ && !s.inBootLoader;
}

bool ImageStoreHandler::Answers(SimController& device, Answer& answer) const {
    if (!Mine(device)) {
        answer = Answer::kPass;
        return false;
    }
    // Tested after Mine, so this fault silences only the family's application; requests to the
    // boot loader still pass on.
    if (faults_.OffBus()) {
        answer = Answer::kSilent;
        return false;
    }
    return true;
}

Answer ImageStoreHandler::OnCommand(SimController& device, uint8_t code) {
    Answer answer;
    return Answers(device, answer) ? Command(device, code) : answer;
}

Answer ImageStoreHandler::OnWrite(SimController& device, uint8_t reg, std::span<const uint8_t> data) {
    Answer answer;
    return Answers(device, answer) ? Write(device, reg, data) : answer;
}

Answer ImageStoreHandler::OnRead(SimController& device, uint8_t reg, std::span<uint8_t> out) {
    Answer answer;
    return Answers(device, answer) ? Read(device, reg, out) : answer;
}

void ImageStoreHandler::OnReplaced(SimController&) {
    // The first controller's store stays as it was; the other one has a
    // store of its own.
    Save();
    // Set only after Save, which returns early once this is true and would drop the first
    // controller's blocks.
    replaced_ = true;
    store_ = ResourceStore(capacity_);
    ForgetWrite();
}

ResourceFaultState::AfterBlock ImageStoreHandler::BlockStored(SimController& device, uint32_t busyMs) {
    BusyFor(busyMs);
    const ResourceFaultState::AfterBlock after = faults_.BlockStored();
    if (after == ResourceFaultState::AfterBlock::Swap) device.ReplaceByAnother(false);
    return after;
}

void ImageStoreHandler::WriteEnded(SimController& device, const char* note) {
    Save();
    if (const auto& v = faults_.Faults().versionAfter) {
        device.State().SetApp(*v);
        device.HandlerNote(note);
    }
}

void ImageStoreHandler::Save() {
    if (replaced_) return;
    std::string error;
    // A failed save is only printed; the write still ends normally for the tool.
    if (!store_.Save(outPath_, &error)) std::fprintf(stderr, "tarvel-devsim: %s\n", error.c_str());
}

}  // namespace devsim
