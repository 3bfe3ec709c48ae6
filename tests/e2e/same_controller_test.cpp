// Whole changes with tarvel-cli against tarvel-devsim, where the controller
// on the bus stops being the one the change is for, or restarts, inside a
// stage or at its end: swapped for another in the middle of the resource
// write or of the firmware transfer, restarted inside a type-3 window, or
// reporting its old version once the resource write has ended. None of
// them may end as a success unless the controller the change was for runs
// the build written, and a controller that took another's place is sent
// nothing but what identifies it (the simulator's transcript shows every
// transaction that reached it).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_fixture.h"

namespace {

using namespace e2e;
using nlohmann::json;

const char* const kSuccess = "Firmware upgrade success!";

// The newest non-debug build of each simulated device type.
std::string VersionFor(int type) { return type == 2 ? "2.0.1" : type == 3 ? "1.1.0" : "3.1.2"; }

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The writes that were taken (acknowledged) after the first note of the
// transcript that holds `note`. The transaction that the note is part of
// (its line follows the note) was the first controller's.
std::vector<std::string> WritesTakenAfter(const std::string& trace, const std::string& note) {
    std::istringstream in(ReadText(trace));
    std::vector<std::string> writes;
    int after = -1;  // transactions seen since the note
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("# ", 0) == 0) {
            if (after < 0 && line.find(note) != std::string::npos) after = 0;
            continue;
        }
        if (after < 0 || after++ == 0) continue;
        if (line.find(" W ") != std::string::npos && line.find("-> ack") != std::string::npos) writes.push_back(line);
    }
    return writes;
}

// Only what identifies a controller: the identify and identifier commands.
bool OnlyIdentifies(const std::vector<std::string>& writes) {
    for (const std::string& w : writes)
        if (w.find("r=0 n=2 [04 FB]") == std::string::npos && w.find("r=0 n=2 [05 FA]") == std::string::npos)
            return false;
    return true;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

class SameControllerE2E : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
        GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#endif
        ASSERT_TRUE(server_.Start(dir_));
    }

    // The controller with the case's arguments, its flash, store and
    // transcript in the scratch folder.
    void StartDevsim(int type, const std::vector<std::string>& fault) {
        std::vector<std::string> args{"--type", std::to_string(type), "--flash-out", dir_.Path("flash.bin"),
                                      "--resource-out", dir_.Path("store.bin"), "--trace", Trace()};
        args.insert(args.end(), fault.begin(), fault.end());
        ASSERT_TRUE(devsim_.Start(dir_, args)) << devsim_.Error();
    }
    std::string Trace() { return dir_.Path("trace.txt"); }

    // One change to the newest build, with its output as JSON; the exit
    // status, or -1 when it did not end in time.
    int Change(int type) {
        CliRun run = FlashRun(dir_, server_.Port(), devsim_.Port(), VersionFor(type));
        run.args.insert(run.args.begin(), "--json");
        Child cli;
        if (!StartCli(cli, dir_, run)) return -1;
        const int status = cli.Wait(kChangeTimeout);
        out_ = cli.Out();
        err_ = cli.Err();
        return status;
    }

    json ResultLine() const {
        std::istringstream in(out_);
        json result;
        for (std::string line; std::getline(in, line);) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object() && j.value("type", "") == "result") result = j;
        }
        return result;
    }
    bool Said(const std::string& text) const { return (out_ + err_).find(text) != std::string::npos; }

    // The last record of the history the change wrote.
    json LastRecord() {
        std::istringstream in(ReadText(dir_.Path("home/.local/state/tarvel/history.jsonl")));
        json last;
        for (std::string line; std::getline(in, line);) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_object()) last = j;
        }
        return last;
    }

    TempDir dir_;
    Server server_;
    Devsim devsim_;
    std::string out_, err_;
};

// A type-3 controller replaced during its resource write (another
// identifier answers after a second of silence): the write stops, the
// other one gets no block and no closing command, and the change fails.
TEST_F(SameControllerE2E, ResourceWriteStopsWhenAnotherControllerAnswers) {
    for (int type : {3, 6}) {
        SCOPED_TRACE(type);
        devsim_.Stop();
        StartDevsim(type, {"--resource-swap-after", "20", "--swap-silence-ms", "1000"});
        ASSERT_EQ(Change(type), 1) << out_ << err_;
        EXPECT_TRUE(Said("Another controller answered during the resource write")) << out_;
        EXPECT_FALSE(Said(kSuccess));
        EXPECT_EQ(ResultLine().value("code", ""), "other-controller") << out_;
        devsim_.Stop();
        const auto writes = WritesTakenAfter(Trace(), "another controller answers in place of this one");
        EXPECT_TRUE(OnlyIdentifies(writes)) << Joined(writes);
        const json record = LastRecord();
        EXPECT_EQ(record.value("result", ""), "failed") << record;
        EXPECT_TRUE(record["versionAfter"].is_null()) << record;
    }
}

// The same in the firmware transfer: a controller in its boot loader
// answers within 100 ms in place of the one written into. It gets no block
// and no leave command.
TEST_F(SameControllerE2E, FirmwareTransferStopsWhenAnotherControllerAnswers) {
    StartDevsim(2, {"--loader-swap-after-blocks", "40", "--swap-silence-ms", "80"});
    ASSERT_EQ(Change(2), 1) << out_ << err_;
    EXPECT_TRUE(Said("Another controller answered during the firmware write")) << out_;
    EXPECT_FALSE(Said("nothing more was written"));
    EXPECT_EQ(ResultLine().value("code", ""), "other-controller") << out_;
    devsim_.Stop();
    const auto writes = WritesTakenAfter(Trace(), "another controller answers in place of this one");
    EXPECT_TRUE(OnlyIdentifies(writes)) << Joined(writes);
    EXPECT_NE(CompareFlash(ReadFile(dir_.Path("flash.bin")), DemoFirmware(2, VersionFor(2))), "");
}

// A type-3 controller that restarts for 300 ms inside a window forgets the
// window; blocks sent to it then are acknowledged and lost. The window is
// opened again and the change ends with the whole image in the store.
TEST_F(SameControllerE2E, RestartInsideAWindowLosesNoBlock) {
    StartDevsim(3, {"--resource-restart-after", "20", "--resource-restart-in-window-ms", "300"});
    ASSERT_EQ(Change(3), 0) << out_ << err_;
    devsim_.Stop();
    EXPECT_EQ(ReadText(Trace()).find("block acknowledged and lost"), std::string::npos)
        << "a block went into a window the controller no longer had open";
    const std::vector<uint8_t> store = ReadFile(dir_.Path("store.bin"));
    const std::vector<uint8_t> image = DemoResource(3, VersionFor(3));
    ASSERT_GE(store.size(), image.size());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), store.begin())) << "the store differs from the image";
}

// The controller reports its old version once its resource write has ended
// (type 3: after the closing command and its restart; type 6: after the
// finish): no success, and the result and the history say which version it
// runs.
TEST_F(SameControllerE2E, OldVersionAfterTheResourceWriteIsAFailure) {
    for (int type : {3, 6}) {
        SCOPED_TRACE(type);
        devsim_.Stop();
        StartDevsim(type, {"--version-after-resource", "1.0.0"});
        ASSERT_EQ(Change(type), 1) << out_ << err_;
        EXPECT_TRUE(Said("The controller now reports 1.0.0; " + VersionFor(type) + " was written")) << out_;
        EXPECT_FALSE(Said(kSuccess));
        const json result = ResultLine();
        EXPECT_EQ(result.value("code", ""), "version-mismatch") << out_;
        EXPECT_EQ(result.value("versionAfter", ""), "1.0.0") << out_;
        const json record = LastRecord();
        EXPECT_EQ(record.value("result", ""), "failed") << record;
        EXPECT_EQ(record.value("versionAfter", ""), "1.0.0") << record;
    }
}

// Another controller answers when the new application starts: its version
// is not this change's result, in the result line or the history.
TEST_F(SameControllerE2E, AnotherControllersVersionIsNotRecordedAsTheResult) {
    StartDevsim(2, {"--swap-on-start", "222222222222222222222222"});
    ASSERT_EQ(Change(2), 1) << out_ << err_;
    const json result = ResultLine();
    EXPECT_EQ(result.value("code", ""), "other-controller") << out_;
    EXPECT_TRUE(result["versionAfter"].is_null()) << out_;
    const json record = LastRecord();
    EXPECT_EQ(record.value("uid", ""), "54564c001122334455667788") << record;
    EXPECT_TRUE(record["versionAfter"].is_null()) << record;
}

}  // namespace
