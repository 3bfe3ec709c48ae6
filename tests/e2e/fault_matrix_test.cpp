// Whole firmware changes with tarvel-cli against tarvel-devsim and
// tarvel-server under faults of the controller, of the link service and of
// the firmware service. Every case asserts how the faulted change ends
// (within a bound), then repairs the controller the way a user would (the
// fault gone, the controller still in its boot loader where the failure
// left it) and runs the change again: it must succeed, with the flash
// byte-identical to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "e2e_fixture.h"

namespace {

using namespace e2e;

const char* const kSuccess = "Firmware upgrade success!";
const char* const kFailed = "Firmware upgrade Failed";
const char* const kNoPackage = "Failed to get firmware";

enum class Ends {
    Success,
    Failed,
    PackageTimeout,
    CatalogueTimeout,
    NoPackage,
    StillInBootLoader,
    OtherController,
    OldVersion,
};

std::string Expected(Ends e) {
    switch (e) {
        case Ends::Success: return kSuccess;
        case Ends::Failed: return kFailed;
        case Ends::PackageTimeout: return "Timed out waiting for the firmware package.";
        case Ends::CatalogueTimeout: return "Timed out waiting for the firmware catalogue.";
        case Ends::NoPackage: return kNoPackage;
        case Ends::StillInBootLoader:
            return "The controller did not start its new firmware; it is still in its boot loader.";
        case Ends::OtherController: return "Another controller answered after the firmware was written";
        case Ends::OldVersion: return "The controller now reports 1.0.0; ";
    }
    return "";
}

int ExitOf(Ends e) {
    switch (e) {
        case Ends::Success: return 0;
        case Ends::Failed:
        case Ends::NoPackage:
        case Ends::StillInBootLoader:
        case Ends::OtherController:
        case Ends::OldVersion: return 1;
        default: return 3;
    }
}

// The newest non-debug build of each simulated device type.
std::string VersionFor(int type) { return type == 2 ? "2.0.1" : type == 3 ? "1.1.0" : "3.1.2"; }

std::vector<std::string> Identity(int type, const std::vector<std::string>& loader) {
    std::vector<std::string> args{"--type", std::to_string(type)};
    args.insert(args.end(), loader.begin(), loader.end());
    return args;
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
        GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#endif
    }

    // Starts the controller with its identity, the case's args and the
    // outputs of its flash and resource store.
    void StartDevsim(const std::vector<std::string>& args, uint16_t port = 0) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--flash-out", FlashPath(), "--resource-out", ResourcePath()});
        ASSERT_TRUE(devsim_.Start(dir_, all, port)) << devsim_.Error();
    }
    std::string FlashPath() { return dir_.Path("flash" + std::to_string(recoveries_) + ".bin"); }
    std::string ResourcePath() { return dir_.Path("resource" + std::to_string(recoveries_) + ".bin"); }

    // Starts the change and returns at once.
    void StartChange(Child& cli, const std::string& version, int timeoutSeconds = 60, bool json = false) {
        CliRun run = FlashRun(dir_, server_.Port(), devsim_.PtyPath().empty() ? devsim_.Port() : ClosedPort(),
                              version, devsim_.PtyPath());
        for (size_t i = 0; i + 1 < run.args.size(); ++i)
            if (run.args[i] == "--timeout") run.args[i + 1] = std::to_string(timeoutSeconds);
        if (json) run.args.insert(run.args.begin(), "--json");
        ASSERT_TRUE(StartCli(cli, dir_, run));
    }

    // Waits for the end of a running change and checks how it ended.
    void ExpectEnd(Child& cli, Ends ends, std::chrono::seconds bound = std::chrono::seconds(kChangeTimeout)) {
        const auto started = Clock::now();
        const int status = cli.Wait(bound);
        if (status < 0) cli.Signal(SIGKILL);
        ASSERT_GE(status, 0) << "the change did not end within " << bound.count() << " s\n" << cli.Out() << cli.Err();
        EXPECT_EQ(status, ExitOf(ends)) << cli.Out() << cli.Err() << "\nthe service's log:\n" << server_.Log();
        const std::string all = cli.Out() + cli.Err();
        EXPECT_NE(all.find(Expected(ends)), std::string::npos) << all;
        // A change that failed shows no success text at all.
        if (ends != Ends::Success) EXPECT_EQ(all.find(kSuccess), std::string::npos) << all;
        ended_ = std::chrono::duration<double>(Clock::now() - started).count();
    }

    // The controller repaired (restarted without the fault, still in its
    // boot loader if the failure left it there), then the same change again.
    void ExpectRecovery(int type, const std::vector<std::string>& loader, bool inBootLoader) {
        devsim_.Stop();
        ++recoveries_;
        std::vector<std::string> args = Identity(type, loader);
        if (inBootLoader) args.push_back("--boot");
        StartDevsim(args);
        ExpectChangeAgain(type);
    }

    // The change against the controller as it now is must succeed.
    void ExpectChangeAgain(int type) {
        Child cli;
        StartChange(cli, VersionFor(type));
        ExpectEnd(cli, Ends::Success);
        ExpectWritten(type);
    }

    // After a successful change: the controller holds the build's images.
    void ExpectWritten(int type) {
        devsim_.Stop();  // the flash file is complete once it has ended
        EXPECT_EQ(CompareFlash(ReadFile(FlashPath()), DemoFirmware(type, VersionFor(type))), "");
        if (type == 3 || type == 6) {
            const std::vector<uint8_t> store = ReadFile(ResourcePath());
            const std::vector<uint8_t> image = DemoResource(type, VersionFor(type));
            ASSERT_GE(store.size(), image.size());
            EXPECT_TRUE(std::equal(image.begin(), image.end(), store.begin())) << "resource store differs";
        }
    }

    TempDir dir_;
    Server server_;
    Devsim devsim_;
    int recoveries_ = 0;
    double ended_ = 0;
};

// --- Controllers that misbehave ---------------------------------------------

struct ControllerCase {
    const char* name;
    int type;
    std::vector<std::string> loader;  // the boot-loader scheme, kept on repair
    std::vector<std::string> fault;
    Ends ends;
    bool leftInBootLoader;  // where the faulted change leaves the controller
    // The faulted change must write no resource byte (types 3 and 6).
    bool noResource = false;
};

// The case by its name in test reports.
void PrintTo(const ControllerCase& c, std::ostream* os) { *os << c.name; }

const ControllerCase kControllerCases[] = {
    {"SimpleRefusesEveryBlock", 2, {}, {"--loader-refuse-blocks", "100000"}, Ends::Failed, true},
    {"SimpleRefusesTwoBlocks", 2, {}, {"--loader-refuse-blocks", "2"}, Ends::Success, false},
    {"SimpleRefusesTheEraseKey", 2, {}, {"--loader-refuse-erase", "100"}, Ends::Failed, true},
    {"SimpleLeavesItsLoaderLate", 2, {}, {"--loader-restart-ms", "3000"}, Ends::Success, false},
    {"SimpleNeverLeavesItsLoader", 2, {}, {"--loader-never-leave"}, Ends::StillInBootLoader, true},
    // Off the bus far longer than the block's tries last (about 0.3 s),
    // however slowly the loaded machine runs them.
    {"SimpleOffTheBusMidWrite", 2, {}, {"--loader-off-bus-after-blocks", "20", "--loader-off-bus-ms", "6000"},
     Ends::Failed, true},
    {"PagedStaysBusy", 2, {"--loader-scheme", "paged"}, {"--loader-stay-busy"}, Ends::Failed, true},
    {"PagedBusyForAWhile", 2, {"--loader-scheme", "paged"}, {"--loader-stay-busy-ms", "500"}, Ends::Success, false},
    {"PagedMissingBlocksWithoutEnd", 2, {"--loader-scheme", "paged"},
     {"--loader-missing-blocks", "0x10", "--loader-missing-always"}, Ends::Failed, true},
    {"PagedMissingBlocksOnce", 2, {"--loader-scheme", "paged"}, {"--loader-missing-blocks", "0x5"}, Ends::Success,
     false},
    {"PagedCorruptsTheHeaderEcho", 2, {"--loader-scheme", "paged"}, {"--loader-corrupt-echo", "100000"}, Ends::Failed,
     true},
    {"Type3ResourceStaysBusy", 3, {}, {"--resource-stay-busy"}, Ends::Failed, false},
    {"Type3ResourceRefusesBlocks", 3, {}, {"--resource-refuse-blocks", "100000"}, Ends::Failed, false},
    {"Type6CorruptsAReadBack", 6, {}, {"--resource-corrupt-readback", "1"}, Ends::Failed, false},
    {"Type6OffTheBusForAMoment", 6, {}, {"--resource-off-bus-after", "10", "--resource-off-bus-ms", "1000"},
     Ends::Success, false},
    // Another controller answers when the new application starts: the
    // resource image is not written into it.
    {"Type6SwappedWhenItsNewApplicationStarts", 6, {}, {"--swap-on-start", "222222222222222222222222"},
     Ends::OtherController, false, true},
    {"Type3SwappedWhenItsNewApplicationStarts", 3, {}, {"--swap-on-start", "222222222222222222222222"},
     Ends::OtherController, false, true},
    {"NewApplicationReportsItsOldVersion", 6, {}, {"--loader-keep-version"}, Ends::OldVersion, false, true},
};

class ControllerFaultTest : public FaultTest, public ::testing::WithParamInterface<ControllerCase> {};

TEST_P(ControllerFaultTest, EndsAsExpectedAndTheControllerRecovers) {
    const ControllerCase& c = GetParam();
    ASSERT_TRUE(server_.Start(dir_));
    std::vector<std::string> args = Identity(c.type, c.loader);
    args.insert(args.end(), c.fault.begin(), c.fault.end());
    StartDevsim(args);
    Child cli;
    StartChange(cli, VersionFor(c.type));
    ExpectEnd(cli, c.ends);
    if (HasFatalFailure()) return;
    // A fault the tool rides over still leaves the whole image written.
    if (c.ends == Ends::Success) ExpectWritten(c.type);
    if (c.noResource) {
        devsim_.Stop();  // the store is saved when a resource write ends
        EXPECT_TRUE(ReadFile(ResourcePath()).empty()) << "a resource image was written";
    }
    ExpectRecovery(c.type, c.loader, c.leftInBootLoader);
}

INSTANTIATE_TEST_SUITE_P(Matrix, ControllerFaultTest, ::testing::ValuesIn(kControllerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The link service killed in the middle of a change ----------------------

struct KillCase {
    const char* name;
    int type;
    std::vector<std::string> loader;
    // The controller stops answering after this many blocks of the stage
    // (the loader's blocks, or the resource blocks it stores): the point of
    // the kill is fixed by the controller, not by how fast the test sees
    // the progress.
    int blocks;
    // The stage and the progress of it the tool shows by then (a little
    // below that of the block).
    const char* stage;
    int percent;
    bool pty;  // the serial link on a pty instead of the TCP link service
};

// The case by its name in test reports.
void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kPaged{"--loader-scheme", "paged"};

// The type-2 image has 161 blocks of 32 bytes (171 of 30 in pages of 16),
// the type-3 resource 97 and the type-6 resource 74. The runs give their
// progress as JSON, a line a percent.
const KillCase kKillCases[] = {
    {"SimpleAtTheStart", 2, {}, 2, "firmware", 1, false},
    {"SimpleEarly", 2, {}, 16, "firmware", 5, false},
    {"SimpleHalfway", 2, {}, 80, "firmware", 45, false},
    {"SimpleNearTheEnd", 2, {}, 137, "firmware", 80, false},
    {"PagedAtTheStart", 2, kPaged, 20, "firmware", 5, false},
    {"PagedHalfway", 2, kPaged, 88, "firmware", 40, false},
    {"PagedNearTheEnd", 2, kPaged, 150, "firmware", 80, false},
    {"Type3Resource", 3, {}, 29, "resource", 20, false},
    {"Type3ResourceNearTheEnd", 3, {}, 78, "resource", 70, false},
    {"Type6Resource", 6, {}, 22, "resource", 20, false},
    {"Type6ResourceNearTheEnd", 6, {}, 59, "resource", 70, false},
    {"PtyClosedMidFirmware", 2, {}, 48, "firmware", 25, true},
    {"PtyClosedMidResource", 6, {}, 30, "resource", 30, true},
};

class LinkKillTest : public FaultTest, public ::testing::WithParamInterface<KillCase> {};

// Killed while the tool writes: the write fails (a write cut off never
// reports success), and the controller, started again where the failure
// left it, takes the next change.
TEST_P(LinkKillTest, TheChangeFailsAndTheNextOneSucceeds) {
    const KillCase& c = GetParam();
    ASSERT_TRUE(server_.Start(dir_));
    const bool firmwareStage = c.type == 2;
    std::vector<std::string> args = Identity(c.type, c.loader);
    if (c.pty) args.push_back("--pty");
    args.insert(args.end(), {firmwareStage ? "--loader-off-bus-after-blocks" : "--resource-off-bus-after",
                             std::to_string(c.blocks), firmwareStage ? "--loader-off-bus-ms" : "--resource-off-bus-ms",
                             "600000"});
    StartDevsim(args);
    Child cli;
    StartChange(cli, VersionFor(c.type), 60, /*json=*/true);
    ASSERT_TRUE(cli.WaitStagePercent(c.stage, c.percent, kChangeTimeout)) << cli.Out() << cli.Err();
    devsim_.Kill();
    ExpectEnd(cli, Ends::Failed);
    if (HasFatalFailure()) return;
    // The firmware stage leaves the controller in its boot loader; the
    // resource stage runs in the application. A pty is gone for good and
    // the next change names the new one.
    ++recoveries_;
    std::vector<std::string> again = Identity(c.type, c.loader);
    if (c.pty) again.push_back("--pty");
    if (firmwareStage) again.push_back("--boot");
    StartDevsim(again, c.pty ? 0 : devsim_.Port());
    ExpectChangeAgain(c.type);
}

INSTANTIATE_TEST_SUITE_P(Matrix, LinkKillTest, ::testing::ValuesIn(kKillCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed while the question waits for its answer, and back on its port
// before the answer: the tool finds the controller again, and the answer
// goes on with the change.
TEST_F(FaultTest, LinkKilledAtTheQuestionAndBackBeforeTheAnswer) {
    ASSERT_TRUE(server_.Start(dir_));
    StartDevsim(Identity(2, {}));
    Child cli;
    CliRun run = FlashRun(dir_, server_.Port(), devsim_.Port(), VersionFor(2));
    std::erase(run.args, std::string("--yes"));
    ASSERT_TRUE(StartCli(cli, dir_, run, /*stdinPipe=*/true));
    ASSERT_TRUE(cli.WaitFor("Are you sure", kChangeTimeout)) << cli.Out() << cli.Err();
    const uint16_t port = devsim_.Port();
    devsim_.Kill();
    const std::string trace = dir_.Path("trace-after-kill");
    StartDevsim({"--type", "2", "--trace", trace}, port);
    ASSERT_TRUE(WaitUntil([&] { return TraceShowsAnnounced(trace); }, kChangeTimeout)) << "not found again";
    cli.WriteStdin("y\n");
    ExpectEnd(cli, Ends::Success);
    devsim_.Stop();
    EXPECT_EQ(CompareFlash(ReadFile(FlashPath()), DemoFirmware(2, VersionFor(2))), "");
}

// --- The firmware service misbehaving -----------------------------------------

struct ServiceCase {
    const char* name;
    std::vector<std::string> serverArgs;
    Ends ends;
};

// The case by its name in test reports.
void PrintTo(const ServiceCase& c, std::ostream* os) { *os << c.name; }

// Kind 200 is the catalogue, 211 the compressed package. A damaged frame is
// dropped; a package that never arrives ends in the tool's time-out. The
// tool asks for the catalogue once or twice (at the login, and when the
// controller is announced after it), so every catalogue answer is damaged:
// the change can only end in the time-out, and one taken in spite of its
// wrong byte shows as a change that went on. The damaged byte (in the
// header's tag, in the middle of the payload) is one the tool would not
// notice otherwise. A fault that ends the connection (a frame cut off, a
// length above the bound) costs nothing: the next login asks for the
// catalogue again and sends the lost package request once more.
const ServiceCase kServiceCases[] = {
    {"CatalogueHeaderWrongByte", {"--fault", "bad-header=200/0"}, Ends::CatalogueTimeout},
    {"CataloguePayloadWrongByte", {"--fault", "bad-payload=200/0"}, Ends::CatalogueTimeout},
    {"CatalogueCutOff", {"--fault", "close-mid=200/1"}, Ends::Success},
    {"CatalogueLengthAboveTheBound", {"--fault", "oversize=200/1"}, Ends::Success},
    {"PackageHeaderWrongByte", {"--fault", "bad-header=211/1"}, Ends::PackageTimeout},
    // A plain package: a wrong byte in a compressed one would also fail
    // its unpacking, and so would not show whether the checksum caught it.
    {"PackagePayloadWrongByte", {"--package", "plain", "--fault", "bad-payload=210/1"}, Ends::PackageTimeout},
    {"PackageCutOff", {"--fault", "close-mid=211/1"}, Ends::Success},
    {"PackageLengthAboveTheBound", {"--fault", "oversize=211/1"}, Ends::Success},
    // The service drops the connection right after a whole catalogue: the
    // change goes on over the next connection.
    {"ClosedRightAfterTheCatalogue", {"--fault", "close-after=200/1"}, Ends::Success},
    {"FloodOfUnsolicitedKinds", {"--flood", "3000"}, Ends::Success},
};

class ServiceFaultTest : public FaultTest, public ::testing::WithParamInterface<ServiceCase> {};

TEST_P(ServiceFaultTest, EndsAsExpectedAndTheNextChangeSucceeds) {
    const ServiceCase& c = GetParam();
    ASSERT_TRUE(server_.Start(dir_, c.serverArgs));
    StartDevsim(Identity(2, {}));
    Child cli;
    // A short time-out: the package that never comes is waited for this long.
    StartChange(cli, VersionFor(2), 8);
    ExpectEnd(cli, c.ends);
    if (HasFatalFailure()) return;
    // Nothing was written for a package that did not arrive.
    if (c.ends != Ends::Success) {
        devsim_.Stop();
        EXPECT_TRUE(ReadFile(FlashPath()).empty());
        ++recoveries_;
        StartDevsim(Identity(2, {}));
    }
    // A fault on every answer of a kind needs the service started again
    // without it; a fault on one answer leaves the same service to serve
    // the next change.
    if (std::any_of(c.serverArgs.begin(), c.serverArgs.end(),
                    [](const std::string& a) { return a.size() > 2 && a.compare(a.size() - 2, 2, "/0") == 0; })) {
        server_.Kill();
        ASSERT_TRUE(server_.Start(dir_));
    }
    ExpectChangeAgain(2);
}

INSTANTIATE_TEST_SUITE_P(Matrix, ServiceFaultTest, ::testing::ValuesIn(kServiceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The service killed while it sends the 16 MiB package (the large build is
// for hardware version 1), then started again on its port.
TEST_F(FaultTest, ServiceKilledMidDownloadThenBack) {
#ifdef TARVEL_LARGE_CATALOGUE
    ASSERT_TRUE(server_.Start(dir_, {}, TARVEL_LARGE_CATALOGUE));
    StartDevsim({"--type", "6", "--hw", "1"});
    Child cli;
    StartChange(cli, "9.0.0", 8);
    ASSERT_TRUE(cli.WaitFor("Are you sure", kChangeTimeout)) << cli.Out() << cli.Err();
    server_.Kill();
    ExpectEnd(cli, Ends::PackageTimeout);
    devsim_.Stop();
    EXPECT_TRUE(ReadFile(FlashPath()).empty()) << "a package cut off was written";
#endif
}

// The firmware service killed between the login and the catalogue: the tool
// times out with its message, and comes back once the service does.
TEST_F(FaultTest, ServiceKilledBeforeTheCatalogueThenBack) {
    // Every catalogue answer is cut off: none arrives before the kill, nor
    // after the tool reconnects to the dying service.
    ASSERT_TRUE(server_.Start(dir_, {"--fault", "close-mid=200/0"}));
    StartDevsim(Identity(2, {}));
    Child cli;
    StartChange(cli, VersionFor(2), 6);
    // The first catalogue answer is cut: it follows the login answer on its
    // connection, so the tool is logged in by then.
    ASSERT_TRUE(server_.Process().WaitFor("connection closed inside a frame of kind 200", kChangeTimeout))
        << server_.Log();
    server_.Kill();
    ExpectEnd(cli, Ends::CatalogueTimeout);
    ASSERT_TRUE(server_.Start(dir_));  // the same port again
    ExpectChangeAgain(2);
}

// The controller swapped for another of the same model while its package
// downloads: the package is not written into the new one.
TEST_F(FaultTest, ControllerSwappedDuringTheDownload) {
#ifdef TARVEL_LARGE_CATALOGUE
    ASSERT_TRUE(server_.Start(dir_, {}, TARVEL_LARGE_CATALOGUE));
    StartDevsim({"--type", "6", "--hw", "1", "--uid", "111111111111111111111111"});
    Child cli;
    StartChange(cli, "9.0.0");
    ASSERT_TRUE(cli.WaitFor("Are you sure", kChangeTimeout)) << cli.Out() << cli.Err();
    const uint16_t port = devsim_.Port();
    devsim_.Kill();
    ++recoveries_;
    StartDevsim({"--type", "6", "--hw", "1", "--uid", "222222222222222222222222"}, port);
    ExpectEnd(cli, Ends::NoPackage);
    devsim_.Stop();
    EXPECT_TRUE(ReadFile(FlashPath()).empty()) << "the other controller's package was written";
#endif
}

// A package that is not the size its catalogue entry lists (a stream that
// unpacks to something else) is refused before the controller is touched:
// the controller never sees the enter command.
TEST_F(FaultTest, PackageOfAnotherSizeThanListedNeverEntersTheBootLoader) {
    namespace fs = std::filesystem;
    const fs::path from = fs::path(Server::DemoCatalogue()) / "type-2" / "hw-257" / VersionFor(2);
    const fs::path to = fs::path(dir_.Path("catalogue")) / "type-2" / "hw-257" / VersionFor(2);
    fs::create_directories(to);
    fs::copy_file(from / "firmware.bin", to / "firmware.bin");
    fs::copy_file(from / "build.manifest", to / "build.manifest");
    std::ofstream(to / "build.manifest", std::ios::app) << "listed-firmware-size = 4000\n";
    ASSERT_TRUE(server_.Start(dir_, {}, dir_.Path("catalogue")));
    std::vector<std::string> args = Identity(2, {});
    args.insert(args.end(), {"--trace", dir_.Path("trace.txt")});
    StartDevsim(args);
    Child cli;
    StartChange(cli, VersionFor(2));
    const int status = cli.Wait(kChangeTimeout);
    ASSERT_GE(status, 0) << "the change did not end";
    EXPECT_EQ(status, 1) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Out().find("does not match its catalogue entry"), std::string::npos) << cli.Out();
    devsim_.Stop();
    std::ifstream trace(dir_.Path("trace.txt"));
    const std::string all((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all.find("[02 FD]"), std::string::npos) << "the controller was sent into its boot loader";
    EXPECT_TRUE(ReadFile(FlashPath()).empty());
}

}  // namespace
