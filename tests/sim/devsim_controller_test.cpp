// The simulated controller's model, driven in-process.
#include "sim/devsim/sim_controller.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace devsim {
namespace {

// Builds a write for the simulated controller's default address, 31. Commands in these tests go to
// register 0 as a code followed by its complement: 0x04 goes with 0xFB, and 0x02 with 0xFD.
BusRequest Write(uint8_t reg, std::vector<uint8_t> data, uint8_t address = 31) {
    BusRequest r;
    r.address = address;
    r.reg = reg;
    r.write = true;
    r.length = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), r.data.begin());
    return r;
}

// The write flag is left at its default, and that is what makes this request a read.
BusRequest Read(uint8_t reg, uint8_t length, uint8_t address = 31) {
    BusRequest r;
    r.address = address;
    r.reg = reg;
    r.length = length;
    return r;
}

// One call costs two transactions: the identity command, then the ten-byte read of its answer.
// That matters wherever a test counts transactions. The check is an EXPECT because ASSERT cannot
// be used in a function that returns a value.
std::vector<uint8_t> Identify(SimController& c) {
    EXPECT_TRUE(c.Transact(Write(0, {0x04, 0xFB})).reply);
    return c.Transact(Read(0, 10)).data;
}

TEST(DevsimController, IdentityReplyEncodesTheState) {
    struct Case {
        const char* what;
        DeviceState state;
        std::vector<uint8_t> reply;
    };
    DeviceState app;
    app.deviceType = 6;
    app.hardwareVersion = 0xFFF;
    app.appMajor = 5, app.appMinor = 1, app.appPatch = 2;
    DeviceState boot = app;
    boot.inBootLoader = true;
    // Both cases end up with 1 and 2 in bytes 5 and 6: the application reports its minor and patch
    // numbers there, the boot loader its major and minor.
    boot.loaderMajor = 1, boot.loaderMinor = 2;
    boot.flagA = true;
    boot.hardwareVersion = 0x405;
    boot.loaderProtocol = 2;
    // The 12-bit hardware version is spread over three bytes. For 0x405 the top two bits give 1 in
    // the low end of byte 2, the next eight give 0x01 in byte 3, and the low two give 0x40 in byte
    // 4. The low five bits of byte 4 hold the application's major version, 5 in the first case, or
    // 0x1F in the boot loader.
    const Case cases[] = {
        {"application", app, {0x00, 0x06, 0x07, 0xFF, 0xC5, 0x01, 0x02, 0x00, 0x00, 0x00}},
        {"boot loader with flag A", boot, {0x00, 0x06, 0x09, 0x01, 0x5F, 0x01, 0x02, 0x00, 0x00, 0x41}},
    };
    for (const Case& c : cases) {
        SimController sim(c.state, {}, {});
        EXPECT_EQ(Identify(sim), c.reply) << c.what;
    }
}

TEST(DevsimController, IdentifierAndItsSilentFault) {
    DeviceState s;
    // The bytes run from 0xA0 to 0xAB, all different, so a shifted or reversed identifier would
    // not compare equal.
    for (size_t i = 0; i < kUidLength; ++i) s.uid[i] = static_cast<uint8_t>(0xA0 + i);
    SimController good(s, {}, {});
    ASSERT_TRUE(good.Transact(Write(0, {0x05, 0xFA})).reply);
    EXPECT_EQ(good.Transact(Read(0, 12)).data, std::vector<uint8_t>(s.uid.begin(), s.uid.end()));

    CoreBehaviour silent;
    silent.uidSilent = true;
    SimController bad(s, silent, {});
    // The fault must touch the identifier alone: identity still works, and the identifier command
    // itself is still answered. Only the read that follows stays silent.
    EXPECT_EQ(Identify(bad).size(), 10u);
    EXPECT_TRUE(bad.Transact(Write(0, {0x05, 0xFA})).reply);
    const Outcome o = bad.Transact(Read(0, 12));
    EXPECT_FALSE(o.reply);
    EXPECT_EQ(o.silence, Silence::kUnanswered);
}

TEST(DevsimController, OtherAddressAndUnknownRegisterAreSilent) {
    SimController sim({}, {}, {});
    EXPECT_EQ(sim.Transact(Write(0, {0x04, 0xFB}, 30)).silence, Silence::kOtherAddress);
    EXPECT_EQ(sim.Transact(Read(7, 4)).silence, Silence::kUnanswered);
    const Counters c = sim.CountersNow();
    // A request for another address is counted like one for this controller, both as a transaction
    // and as unanswered.
    EXPECT_EQ(c.transactions, 2u);
    EXPECT_EQ(c.unanswered, 2u);
}

// Notes what it is asked before it decides, so calls it passes on are in the log too. The log is
// not owned and must outlive the controller that holds the handler.
class Recorder : public RegisterHandler {
public:
    explicit Recorder(std::vector<std::string>* log, Answer answer) : log_(log), answer_(answer) {}
    const char* Name() const override { return "recorder"; }
    Answer OnCommand(SimController&, uint8_t code) override {
        log_->push_back("command " + std::to_string(code));
        return code == kCmdEnterLoader ? answer_ : Answer::kPass;
    }
    Answer OnRead(SimController&, uint8_t reg, std::span<uint8_t> out) override {
        log_->push_back("read " + std::to_string(reg));
        if (reg != 5) return Answer::kPass;
        // Only the first byte is filled in. The test below expects zeros in the other three, so
        // the buffer has to arrive cleared.
        out[0] = 0xAB;
        return answer_;
    }

private:
    std::vector<std::string>* log_;
    Answer answer_;
};

TEST(DevsimController, HandlersComeFirstInTheirOrder) {
    std::vector<std::string> first, second;
    SimController sim({}, {}, {});
    sim.AddHandler(std::make_unique<Recorder>(&first, Answer::kReply));
    sim.AddHandler(std::make_unique<Recorder>(&second, Answer::kReply));
    EXPECT_EQ(sim.Transact(Read(5, 4)).data, (std::vector<uint8_t>{0xAB, 0, 0, 0}));
    EXPECT_TRUE(sim.Transact(Write(0, {0x02, 0xFD})).reply);
    EXPECT_EQ(Identify(sim).size(), 10u) << "passed on to the built-ins";
    // Read 5 and command 2 stop at the first recorder because it replies, so the second never
    // hears of them. Command 4 and read 0 are passed on by both and reach the built-in answers.
    EXPECT_EQ(first, (std::vector<std::string>{"read 5", "command 2", "command 4", "read 0"}));
    EXPECT_EQ(second, (std::vector<std::string>{"command 4", "read 0"}));
}

TEST(DevsimController, WriteToRegisterZeroThatIsNotACommandIsNotACommand) {
    std::vector<std::string> log;
    SimController sim({}, {}, {});
    sim.AddHandler(std::make_unique<Recorder>(&log, Answer::kReply));
    // 0xFC is not the complement of 0x02, so the pair is neither offered to the handlers nor
    // counted as a command.
    sim.Transact(Write(0, {0x02, 0xFC}));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(sim.CountersNow().commands, 0u);
}

TEST(DevsimController, Faults) {
    struct Case {
        const char* what;
        FaultPlan plan;
        int transactions;
        std::vector<bool> replied;  // per transaction
    };
    FaultPlan drop3;
    drop3.dropEvery = 3;
    FaultPlan stop2;
    stop2.stopAfter = 2;
    FaultPlan leave2;
    leave2.leaveAfter = 2;
    // A minute is far longer than the loop below takes, so the controller does not come back
    // during the case.
    leave2.leaveForMs = 60000;
    const Case cases[] = {
        {"drop every 3rd", drop3, 6, {true, true, false, true, true, false}},
        {"stop after 2", stop2, 4, {true, true, false, false}},
        {"leave after 2", leave2, 4, {true, true, false, false}},
    };
    for (const Case& c : cases) {
        // A new controller for each case, because the faults count transactions from its start.
        SimController sim({}, {}, c.plan);
        std::vector<bool> replied;
        // This command is answered when no fault is active, so a missing reply can only come from
        // the plan.
        for (int i = 0; i < c.transactions; ++i) replied.push_back(sim.Transact(Write(0, {0x04, 0xFB})).reply);
        EXPECT_EQ(replied, c.replied) << c.what;
    }
}

TEST(DevsimController, StopsAfterAnsweringTheIdentifier) {
    FaultPlan plan;
    plan.stopAfterUidReads = 1;
    SimController sim({}, {}, plan);
    EXPECT_EQ(Identify(sim).size(), 10u);
    EXPECT_TRUE(sim.Transact(Write(0, {0x05, 0xFA})).reply);
    EXPECT_TRUE(sim.Transact(Read(0, 12)).reply);
    // The identity read before did not use up the limit of one. The identifier read did, and it
    // was still answered before the controller stopped.
    EXPECT_EQ(sim.Transact(Write(0, {0x04, 0xFB})).silence, Silence::kStopped);
}

TEST(DevsimController, ComesBackAfterLeavingTheBus) {
    FaultPlan plan;
    plan.leaveAfter = 1;
    plan.leaveForMs = 50;
    SimController sim({}, {}, plan);
    EXPECT_TRUE(sim.Transact(Read(0, 1)).reply == false);  // nothing to read yet: silent anyway
    // The silent read above counted as the one transaction allowed before leaving, so the
    // controller is already off the bus here.
    EXPECT_EQ(sim.Transact(Write(0, {0x04, 0xFB})).silence, Silence::kOffBus);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(sim.Transact(Write(0, {0x04, 0xFB})).reply);
}

TEST(DevsimController, RestartIsQuietThenInTheNewMode) {
    SimController sim({}, {}, {});
    class Enter : public RegisterHandler {
    public:
        const char* Name() const override { return "enter"; }
        Answer OnCommand(SimController& d, uint8_t code) override {
            if (code != kCmdEnterLoader) return Answer::kPass;
            // Called from inside the handler, while the command is still being processed. The
            // reply to that command must nevertheless go out, and the silence begins with the next
            // transaction.
            d.Restart(true, std::chrono::milliseconds(50));
            return Answer::kReply;
        }
    };
    sim.AddHandler(std::make_unique<Enter>());
    EXPECT_TRUE(sim.Transact(Write(0, {0x02, 0xFD})).reply);
    // This must follow within the 50 ms restart time. The sleep after it is four times as long, to
    // allow for a slow machine.
    EXPECT_EQ(sim.Transact(Write(0, {0x04, 0xFB})).silence, Silence::kRestarting);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The low five bits of byte 4 carry the mark in place of an application major version. The
    // upper bits belong to the hardware version and are masked off.
    EXPECT_EQ(Identify(sim)[4] & 0x1F, kBootLoaderMark);
}

TEST(DevsimController, ToggleFlagA) {
    CoreBehaviour b;
    b.toggleFlagAEvery = 2;
    SimController sim({}, b, {});
    std::vector<uint8_t> flags;
    for (int i = 0; i < 5; ++i) flags.push_back(Identify(sim)[9]);
    // The count is of identity answers, not of transactions: calls 1 and 2 show the flag clear, 3
    // and 4 show it set, and 5 shows it clear again.
    EXPECT_EQ(flags, (std::vector<uint8_t>{0x00, 0x00, 0x41, 0x41, 0x00}));
}

}  // namespace
}  // namespace devsim
