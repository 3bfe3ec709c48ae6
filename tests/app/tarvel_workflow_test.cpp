// The firmware change from the user's side, through the recording front
// end: the catalogue and the package are put into the client's records as
// its decoders would, and the controller is played behind the device
// base's direct link (it answers its identity and identifier); the links
// never connect and the poll thread does not run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

#include "app/tarvel_dlg.h"
#include "played_controller_fixture.h"
#include "recording_window_fixture.h"
#include "tarvel_dlg_probe.h"

using Probe = CTarvelDlgProbe;

namespace {

using Calls = std::vector<std::string>;

struct Build {
    uint8_t major, minor, patch;
    bool debug = false;
    // As the catalogue lists them; Package() makes images of these sizes.
    uint32_t firmwareSize = 5000;
    uint32_t resourceSize = 0;
};

// The identity Connect() plays. An empty {} means type 2, hardware 1, application running, version
// 1.2.3; many expectations below depend on those defaults, such as 1.0.0 being a downgrade.
struct Device {
    uint16_t type = 2;
    uint16_t hardware = 1;
    bool bootLoader = false;
    uint8_t major = 1, minor = 2, patch = 3;
    // Repeated over the whole identifier by Connect(), so two devices with different values here
    // differ in each byte of it.
    uint8_t uidByte = 0x11;
};

DeviceIdentity IdentityOf(const Device& d) {
    return PlayedIdentity(d.type, d.hardware, d.bootLoader, d.major, d.minor, d.patch, d.uidByte);
}

class WorkflowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TarvelSettings s;
        s.link.hidEnabled = s.link.uartEnabled = s.link.socketEnabled = false;
        s.cloudPort = 1;
        played.Attach(Probe::DeviceBase(dlg));
        dlg.OnInitDialog(s, lang);
        dlg.Changes().AddListener(&window);
        // A controller that does not answer is given up on at once.
        Probe::Session(dlg).timing.confirmPause = std::chrono::milliseconds(1);
    }

    // The controller found, as the poll thread would announce it.
    void Connect(const Device& d) { played.Connect(IdentityOf(d)); }
    // What the controller answers from now on (not announced).
    void Answers(const Device& d) { played.Answer(IdentityOf(d)); }

    // The catalogue as the list decoder leaves it, in list order.
    void Catalogue(const std::vector<Build>& builds) {
        CTResponseFirmwareList& list = Probe::Client(dlg).firmwareList;
        CMLockGuard hold(list.lock);
        list.Clear();
        uint32_t id = 100;
        for (const Build& b : builds) {
            auto* node = new CTResponseFirmwareNode;
            node->firmwareId = id++;
            node->major = b.major;
            node->minor = b.minor;
            node->patch = b.patch;
            node->debugBuild = b.debug;
            node->firmwareSize = b.firmwareSize;
            node->resourceSize = b.resourceSize;
            std::memcpy(node->createDate, u"2026-01-02", sizeof(u"2026-01-02"));
            list.AddTail(node);
        }
    }

    void Package(uint32_t firmwareBytes, uint32_t resourceBytes) {
        CTResponseFirmwarePackage& p = Probe::Client(dlg).firmwarePackage;
        CMLockGuard hold(p.lock);
        p.firmwareImage.Free();
        p.resourceImage.Free();
        const std::vector<uint8_t> fw(firmwareBytes, 0xA5), res(resourceBytes, 0x5A);
        if (firmwareBytes) p.firmwareImage.Assign(fw.data(), firmwareBytes);
        if (resourceBytes) p.resourceImage.Assign(res.data(), resourceBytes);
    }

    // Calls the dialog's static callback directly on the test's thread, so the checks that follow
    // run after the handler has returned. In these tests a result of 0 is a good answer and a
    // nonzero one a refusal.
    void ClientEvent(uint32_t kind, uint32_t result) { CTarvelDlg::OnClientEvent(&dlg, 7, kind, result, 0); }
    void DeviceEvent(int32_t code, int32_t value) { CTarvelDlg::OnDeviceEvent(code, value, &dlg); }

    uint16_t lang = 1033;
    RecordingWindow window;
    PlayedController played;
    CTarvelDlg dlg{window};
};

TEST_F(WorkflowTest, DirectionOfTheQuestion) {
    struct Case {
        const char* name;
        Device device;
        Build build;
        const char* question;
        int upgrading;
    };
    const Case cases[] = {
        {"reinstall counts as an upgrade", {}, {1, 2, 3}, "Are you sure to upgrade version 1.2.3 ?", 1},
        {"older patch", {}, {1, 2, 2}, "Are you sure to downgrade version 1.2.2 ?", 0},
        {"newer minor", {}, {1, 3, 0}, "Are you sure to upgrade version 1.3.0 ?", 1},
        {"whole bytes, major first", {2, 1, false, 1, 255, 255}, {2, 0, 0}, "Are you sure to upgrade version 2.0.0 ?", 1},
        {"older major", {2, 1, false, 3, 0, 0}, {2, 255, 255}, "Are you sure to downgrade version 2.255.255 ?", 0},
        {"boot loader: every build is an upgrade", {2, 1, true, 9, 9, 0}, {0, 0, 1},
         "Are you sure to upgrade version 0.0.1 ?", 1},
    };
    for (const Case& c : cases) {
        Connect(c.device);
        Catalogue({c.build});
        window.Clear();
        window.confirmAnswer = false;
        dlg.OnListDblClick(0);
        EXPECT_EQ(window.Calls(), (Calls{std::string("confirm:") + c.question})) << c.name;
        EXPECT_EQ(dlg.Upgrading(), c.upgrading != 0) << c.name;
    }
}

TEST_F(WorkflowTest, ChineseQuestionsAndWarnings) {
    lang = 2052;
    Probe::SetChinese(dlg, 1);
    Catalogue({{1, 0, 0}});
    dlg.OnListDblClick(0);
    Probe::DeviceBase(dlg).OnLinkState(1, LinkSocket);
    dlg.OnListDblClick(0);
    Connect({});
    window.confirmAnswer = false;
    dlg.OnListDblClick(0);
    EXPECT_EQ(window.Calls("message"), (Calls{"warning=Vexilo没有连接到USB!", "warning=没有设备连接到Vexilo!"}));
    EXPECT_EQ(window.Calls("confirm"), (Calls{"是否确认要降级版本1.0.0 ?"}));
}

TEST_F(WorkflowTest, WarningsBeforeTheQuestion) {
    Catalogue({{1, 0, 0}});
    dlg.OnListDblClick(0);  // no adapter
    Probe::DeviceBase(dlg).OnLinkState(1, LinkSocket);
    window.Clear();
    dlg.OnListDblClick(0);  // adapter, no device
    dlg.OnListDblClick(1);  // no such row: nothing
    dlg.OnListDblClick(-1);
    EXPECT_EQ(window.Calls(), (Calls{"message:warning=No devices connected to Vexilo"}));
    EXPECT_FALSE(Probe::DeviceBase(dlg).Loader().WriteRequested());
}

TEST_F(WorkflowTest, ConfirmedPackageIsHandedToTheDeviceBase) {
    Connect({});
    Catalogue({{2, 0, 1}});
    dlg.OnListDblClick(0);
    Package(5000, 0);
    window.Clear();
    ClientEvent(KindFirmwarePacked, 0);
    // Written into the controller, nothing shown yet; the poll thread takes
    // it from here.
    EXPECT_TRUE(window.Calls("message").empty());
    const CDeviceBase& b = Probe::DeviceBase(dlg);
    EXPECT_TRUE(b.Loader().WriteRequested() || b.WriteRunning() || !window.Calls("range").empty());
}

TEST_F(WorkflowTest, PackageForASwappedControllerIsNotWritten) {
    struct Case {
        const char* name;
        Device swapped;
    };
    const Case cases[] = {
        {"another identifier", {2, 1, false, 1, 2, 3, 0x22}},
        {"another type", {3, 1, false, 1, 2, 3, 0x11}},
        {"another hardware version", {2, 2, false, 1, 2, 3, 0x11}},
    };
    for (const Case& c : cases) {
        Connect({});
        Catalogue({{2, 0, 1}});
        window.confirmAnswer = true;
        dlg.OnListDblClick(0);
        // The controller is swapped while the package downloads.
        Probe::DeviceBase(dlg).SetDeviceOnline(0);
        Connect(c.swapped);
        Package(5000, 0);
        window.Clear();
        ClientEvent(KindFirmwarePacked, 0);
        EXPECT_EQ(window.Calls(), (Calls{"message:warning=Failed to get firmware"})) << c.name;
        EXPECT_FALSE(Probe::DeviceBase(dlg).Loader().WriteRequested()) << c.name;
        Probe::DeviceBase(dlg).SetDeviceOnline(0);
    }
}

TEST_F(WorkflowTest, OnlyTheAnswerToTheUsersRequestCounts) {
    // Answers nobody asked for, refused or not, warn of nothing and start
    // nothing; the refusal of the user's own request warns once.
    Connect({});
    Catalogue({{2, 0, 1}});
    Package(5000, 0);
    window.Clear();
    for (uint32_t kind : {KindFirmwarePlain, KindFirmwarePacked})
        for (uint32_t result : {0u, 5u}) ClientEvent(kind, result);
    EXPECT_TRUE(window.Calls().empty());
    dlg.OnListDblClick(0);
    window.Clear();
    ClientEvent(KindFirmwarePacked, 5);
    ClientEvent(KindFirmwarePacked, 5);
    ClientEvent(KindFirmwarePlain, 0);
    EXPECT_EQ(window.Calls(), (Calls{"message:warning=Failed to get firmware"}));
    EXPECT_FALSE(Probe::DeviceBase(dlg).Loader().WriteRequested());
}

TEST_F(WorkflowTest, PackageWhileTheDeviceIsGoneShowsNothing) {
    Connect({});
    Catalogue({{2, 0, 1}});
    dlg.OnListDblClick(0);
    Probe::DeviceBase(dlg).OnLinkState(0, LinkSocket);
    Package(5000, 0);
    window.Clear();
    ClientEvent(KindFirmwarePacked, 0);
    EXPECT_TRUE(window.Calls().empty());
    EXPECT_FALSE(Probe::DeviceBase(dlg).Loader().WriteRequested());
}

TEST_F(WorkflowTest, CancelledQuestionStillSetsTheDirectionOfTheResult) {
    Connect({});
    // Against the device's 1.2.3, row 0 is an upgrade and row 1 a downgrade, so the two clicks set
    // the direction to 1 and then to 0.
    Catalogue({{2, 0, 0}, {1, 0, 0}});
    dlg.OnListDblClick(0);  // upgrade, confirmed
    window.confirmAnswer = false;
    dlg.OnListDblClick(1);  // downgrade, cancelled while the package is on its way
    window.Clear();
    // The write is played by its two reports. The result takes its wording from the current
    // direction, so it says downgrade although the confirmed request was the upgrade.
    DeviceEvent(NotifyWriteBegin, 0);
    DeviceEvent(NotifyWriteEnd, 1);
    EXPECT_EQ(window.Calls("message"), (Calls{"information=Firmware downgrade success!"}));
}

TEST_F(WorkflowTest, StagesByDeviceTypeAndResourceImage) {
    struct Case {
        const char* name;
        uint16_t type;
        uint32_t resourceBytes;
        const char* range;
        bool oneStage;
    };
    const Case cases[] = {
        {"type 2 ignores a resource image", 2, 3000, "100", true},
        {"type 3 without a resource image", 3, 0, "100", true},
        {"type 3 with a resource image", 3, 3000, "200", false},
        {"type 6 with a resource image", 6, 3000, "200", false},
    };
    for (const Case& c : cases) {
        RecordingWindow window;
        PlayedController played;
        CTarvelDlg dlg(window);
        played.Attach(Probe::DeviceBase(dlg));
        TarvelSettings s;
        s.link.hidEnabled = s.link.uartEnabled = s.link.socketEnabled = false;
        s.cloudPort = 1;
        dlg.OnInitDialog(s, 1033);
        dlg.Changes().AddListener(&window);
        // The played controller answers its identity only: the resource
        // writers find no resource loader and give up, quickly.
        ResourceTiming resource;
        resource.startDelay = resource.windowInfoRetry = resource.afterClose = std::chrono::milliseconds(1);
        Probe::Resource(dlg).SetTiming(resource);
        TurbineTiming turbine;
        turbine.startDelay = turbine.stateRetry = std::chrono::milliseconds(1);
        Probe::Turbine(dlg).SetTiming(turbine);
        played.Connect({.deviceType = c.type, .loaderProtocol = 1, .hardwareVersion = 1});
        {
            CTResponseFirmwarePackage& p = Probe::Client(dlg).firmwarePackage;
            CMLockGuard hold(p.lock);
            const std::vector<uint8_t> res(c.resourceBytes, 1);
            p.resourceImage.Free();
            if (c.resourceBytes) p.resourceImage.Assign(res.data(), c.resourceBytes);
        }
        Probe::SetUpgrading(dlg, 1);
        window.Clear();
        CTarvelDlg::OnDeviceEvent(NotifyWriteBegin, 0, &dlg);
        EXPECT_EQ(window.Calls("range"), (Calls{c.range})) << c.name;
        CTarvelDlg::OnDeviceEvent(NotifyWriteEnd, 1, &dlg);
        if (c.oneStage) {
            EXPECT_EQ(window.Calls("message"), (Calls{"information=Firmware upgrade success!"})) << c.name;
            continue;
        }
        // Stage two: the worker has the image; nothing is final yet. The
        // controller answers nothing but its identity, so the worker finds
        // no resource loader and the write fails, after its begin report
        // moved the bar to 100.
        const std::string dropped =
            "message:error=Firmware upgrade Failed\nThe firmware was written, but the resource image was not. Run "
            "the same change again to write it.";
        ASSERT_TRUE(window.WaitFor(dropped)) << c.name;
        const Calls calls = window.Calls();
        const auto enable = std::find(calls.begin(), calls.end(), "enable:1");
        const auto message = std::find(calls.begin(), calls.end(), dropped);
        EXPECT_LT(enable, message) << c.name << ": the list is enabled before the final message";
        EXPECT_EQ(std::count(calls.begin(), calls.end(), dropped), 1) << c.name;
        ASSERT_TRUE(window.WaitForResults(1));
        EXPECT_EQ(window.Results()[0].outcome, ChangeOutcome::ResourceFailed) << c.name;
    }
}

TEST_F(WorkflowTest, CatalogueRowsAndDescription) {
    Connect({});
    Catalogue({{10, 0, 5}, {1, 2, 3}, {1, 2, 3, true}});
    window.Clear();
    ClientEvent(KindFirmwareList, 0);
    EXPECT_EQ(window.Calls("fill"), (Calls{"0|10.00.05| 1.02.03| 1.02.03(Debug)"}));

    window.Clear();
    dlg.OnListClick(1);
    {
        CMLockGuard hold(Probe::Client(dlg).firmwareText.lock);
        Probe::Client(dlg).firmwareText.firmwareText = u"New fuel map.";
    }
    ClientEvent(KindFirmwareText, 0);
    ClientEvent(KindFirmwareText, 2);  // an error answer shows nothing
    {
        CMLockGuard hold(Probe::Client(dlg).firmwareText.lock);
        Probe::Client(dlg).firmwareText.firmwareText.reset();
    }
    ClientEvent(KindFirmwareText, 0);
    EXPECT_EQ(window.Calls("description"), (Calls{"", "New fuel map.", ""}));
}

// The write's own report tells the failures apart: each has its message,
// the failure tone and its result; only a complete write into the same
// controller, running its application, is stage one's success.
TEST_F(WorkflowTest, HowTheFirmwareWriteEndedDecidesTheMessage) {
    using End = FirmwareWriteEnd;
    struct Case {
        End end;
        bool leftAgain;
        ChangeOutcome outcome;
        const char* message;
        bool entered = false;
    };
    const char* const writeFailed =
        "error=Firmware upgrade Failed\nThe firmware write did not complete; the controller may be left in its boot "
        "loader. Run the same change again to recover it.";
    const char* const nothingChanged =
        "error=Firmware upgrade Failed\n"
        "The firmware was not written: the change stopped before anything was erased. The controller is "
        "unchanged.";
    const Case cases[] = {
        {End::Failed, false, ChangeOutcome::FirmwareFailed, writeFailed, true},
        {End::NothingToWrite, false, ChangeOutcome::NothingChanged, nothingChanged},
        {End::NotEntered, false, ChangeOutcome::NothingChanged, nothingChanged},
        // Refused by a loader it was in already (a failed write before):
        // this change changed nothing.
        {End::Refused, false, ChangeOutcome::NothingChanged, nothingChanged},
        // Refused by the loader this write put it into, and not sent back.
        {End::Refused, false, ChangeOutcome::FirmwareFailed, writeFailed, true},
        {End::Refused, true, ChangeOutcome::LoaderRefused,
         "error=Firmware upgrade Failed\n"
         "The controller's boot loader cannot take this firmware. Nothing was erased; the controller runs its "
         "previous firmware again."},
        {End::StillInBootLoader, false, ChangeOutcome::StillInBootLoader,
         "error=Firmware upgrade Failed\n"
         "The controller did not start its new firmware; it is still in its boot loader. Run the same change "
         "again."},
        {End::NotIdentified, false, ChangeOutcome::NotIdentified,
         "error=Firmware upgrade Failed\n"
         "The controller did not identify itself after the firmware was written. Check it, then run the same "
         "change again."},
        {End::OtherController, false, ChangeOutcome::OtherController,
         "error=Firmware upgrade Failed\n"
         "Another controller answered after the firmware was written; nothing more was written. Check which "
         "controller is connected."},
        // Swapped in the middle of the transfer: not "nothing more".
        {End::Replaced, false, ChangeOutcome::OtherController,
         "error=Firmware upgrade Failed\n"
         "Another controller answered during the firmware write; the write stopped there. The last block sent "
         "may have reached it, nothing else did. The first controller is left in its boot loader: connect it again "
         "and run the same change.",
         true},
    };
    Connect({});
    uint64_t serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(ChangeOutcomeName(c.outcome));
        FirmwareWriteReport report;
        report.serial = ++serial;
        report.end = c.end;
        report.leftAgain = c.leftAgain;
        report.entered = c.entered;
        Probe::DeviceBase(dlg).Loader().EndWrite(report);
        Probe::SetUpgrading(dlg, 1);
        window.Clear();
        DeviceEvent(NotifyWriteBegin, 0);
        DeviceEvent(NotifyWriteEnd, 0);
        EXPECT_EQ(window.Calls("message"), (Calls{c.message}));
        EXPECT_EQ(window.Calls("beep"), (Calls{"3000/200", "4000/200", "3000/200"}));
        const auto results = window.Results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].outcome, c.outcome);
        EXPECT_EQ(results[0].stage, ChangeStage::Firmware);
        EXPECT_FALSE(dlg.ChangeRunning());

        // In Chinese: the Part's text, then its line, in Chinese too.
        Probe::SetChinese(dlg, 1);
        report.serial = ++serial;
        Probe::DeviceBase(dlg).Loader().EndWrite(report);
        window.Clear();
        DeviceEvent(NotifyWriteBegin, 0);
        DeviceEvent(NotifyWriteEnd, 0);
        const Calls chinese = window.Calls("message");
        ASSERT_EQ(chinese.size(), 1u);
        const std::string head = "error=固件升级失败\n";
        ASSERT_EQ(chinese[0].rfind(head, 0), 0u) << chinese[0];
        const std::string line = chinese[0].substr(head.size());
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_NE(line.find("。"), std::string::npos) << line;
        Probe::SetChinese(dlg, 0);
    }
}

// After the write the controller must report the build that was written;
// another version is a failure naming both, with no second stage.
TEST_F(WorkflowTest, VersionSeenAfterTheWriteIsTheOneWritten) {
    struct Case {
        const char* name;
        uint16_t type;
        Device after;
        ChangeOutcome outcome;
        const char* message;
    };
    const Case cases[] = {
        {"the new version", 2, {2, 1, false, 2, 0, 1}, ChangeOutcome::Success, "information=Firmware upgrade success!"},
        {"still the old version", 2, {2, 1, false, 1, 2, 0}, ChangeOutcome::VersionMismatch,
         "error=Firmware upgrade Failed\n"
         "The controller now reports 1.2.0; 2.0.1 was written. Run the same change again."},
        {"another version, type 6 with a resource image", 6, {6, 1, false, 2, 0, 0},
         ChangeOutcome::VersionMismatch,
         "error=Firmware upgrade Failed\n"
         "The controller now reports 2.0.0; 2.0.1 was written. Run the same change again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect({c.type, 1, false, 1, 2, 0});
        const uint32_t resourceBytes = c.type == 6 ? 300 : 0;
        Catalogue({{2, 0, 1, false, 5000, resourceBytes}});
        dlg.OnListDblClick(0);
        Package(5000, resourceBytes);
        ClientEvent(KindFirmwarePacked, 0);
        window.Clear();
        DeviceEvent(NotifyWriteBegin, 0);
        Answers(c.after);  // what the controller reports once its new application runs
        DeviceEvent(NotifyWriteEnd, 1);
        ASSERT_TRUE(window.WaitForResults(1));
        EXPECT_EQ(window.Calls("message"), (Calls{c.message}));
        const ChangeResult result = window.Results()[0];
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.written.Text(), "2.0.1");
        EXPECT_EQ(result.seen.Text(),
                  std::to_string(c.after.major) + "." + std::to_string(c.after.minor) + "." +
                      std::to_string(c.after.patch));
        Probe::DeviceBase(dlg).Loader().DropRequest();
    }
}

// At the end of the resource write the controller is read again: it must
// be the one written into, running the build written; another one's
// version is not the change's result.
TEST_F(WorkflowTest, TheControllerIsCheckedAgainAtTheEndOfTheResourceWrite) {
    struct Case {
        const char* name;
        Device after;
        bool silent;
        ChangeOutcome outcome;
        const char* message;
        const char* seen;
    };
    const Case cases[] = {
        {"the build written", {3, 1, false, 2, 0, 1}, false, ChangeOutcome::Success,
         "information=Firmware upgrade success!", "2.0.1"},
        {"its old version after the closing command", {3, 1, false, 1, 2, 0}, false, ChangeOutcome::VersionMismatch,
         "error=Firmware upgrade Failed\n"
         "The controller now reports 1.2.0; 2.0.1 was written. Run the same change again.", "1.2.0"},
        {"another controller", {3, 1, false, 2, 0, 1, 0x22}, false, ChangeOutcome::OtherController,
         "error=Firmware upgrade Failed\n"
         "Another controller answered after the resource image was written; nothing was sent to it. Check "
         "which controller is connected.",
         ""},
        {"no answer", {}, true, ChangeOutcome::NotIdentified,
         "error=Firmware upgrade Failed\n"
         "The controller did not identify itself after the firmware was written. Check it, then run the same "
         "change again.",
         ""},
    };
    // The test plays the resource writer's reports.
    Probe::Resource(dlg).Stop();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect({3, 1, false, 1, 2, 0});
        Catalogue({{2, 0, 1, false, 5000, 300}});
        dlg.OnListDblClick(0);
        Package(5000, 300);
        ClientEvent(KindFirmwarePacked, 0);
        Probe::DeviceBase(dlg).Loader().DropRequest();
        DeviceEvent(NotifyWriteBegin, 0);
        Answers({3, 1, false, 2, 0, 1});
        DeviceEvent(NotifyWriteEnd, 1);
        ASSERT_TRUE(dlg.ChangeRunning());
        ASSERT_EQ(dlg.RunningStage(), ChangeStage::Resource);
        Answers(c.after);
        played.Silent(c.silent);
        window.Clear();
        DeviceEvent(NotifyResourceBegin, 0);
        DeviceEvent(NotifyResourceEnd, 1);
        ASSERT_TRUE(window.WaitForResults(1));
        EXPECT_EQ(window.Calls("message"), (Calls{c.message}));
        const ChangeResult result = window.Results()[0];
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.stage, ChangeStage::Resource);
        EXPECT_EQ(result.seen.Text(), c.seen);
    }
}

// The request is consumed by its first answer: a repeated or late answer
// for the same controller starts no second write and shows nothing.
TEST_F(WorkflowTest, OnePackageAnswerPerRequest) {
    Connect({});
    Catalogue({{2, 0, 1}});
    dlg.OnListDblClick(0);
    Package(5000, 0);
    ClientEvent(KindFirmwarePacked, 0);
    ASSERT_TRUE(Probe::DeviceBase(dlg).Loader().WriteRequested());
    Probe::DeviceBase(dlg).Loader().DropRequest();
    window.Clear();
    ClientEvent(KindFirmwarePacked, 0);
    ClientEvent(KindFirmwarePlain, 0);
    EXPECT_FALSE(Probe::DeviceBase(dlg).Loader().WriteRequested());
    EXPECT_TRUE(window.Calls().empty());
    // A new question makes a new request.
    dlg.OnListDblClick(0);
    ClientEvent(KindFirmwarePacked, 0);
    EXPECT_TRUE(Probe::DeviceBase(dlg).Loader().WriteRequested());
}

// The package is checked before the controller is touched: a package that
// is not its catalogue entry's sizes, has no firmware image, or carries a
// resource image larger than the controller's writer takes is refused with
// its reason, and the device base never gets the write.
TEST_F(WorkflowTest, PackageIsCheckedBeforeTheControllerIsTouched) {
    struct Case {
        const char* name;
        uint16_t type;
        Build listed;
        uint32_t firmwareBytes, resourceBytes;
        const char* message;  // none: written
    };
    const Case cases[] = {
        {"as listed", 2, {2, 0, 1, false, 5000, 0}, 5000, 0, nullptr},
        {"firmware image larger than listed", 2, {2, 0, 1, false, 4000, 0}, 8000, 0,
         "warning=The firmware package does not match its catalogue entry (firmware image 8000 bytes, listed 4000; "
         "resource image 0 bytes, listed 0). Nothing was written."},
        {"a resource image not listed", 3, {2, 0, 1, false, 5000, 0}, 5000, 300,
         "warning=The firmware package does not match its catalogue entry (firmware image 5000 bytes, listed 5000; "
         "resource image 300 bytes, listed 0). Nothing was written."},
        {"no firmware image", 2, {2, 0, 1, false, 0, 0}, 0, 0,
         "warning=The firmware package holds no firmware image. Nothing was written."},
        {"type-6 resource image above 64 KiB", 6, {2, 0, 1, false, 5000, 65537}, 5000, 65537,
         "warning=The resource image of 65537 bytes is larger than this controller takes (65536 bytes at most). "
         "Nothing was written."},
        {"type-6 resource image of 64 KiB", 6, {2, 0, 1, false, 5000, 65536}, 5000, 65536, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect({c.type, 1, false, 1, 2, 0});
        Catalogue({c.listed});
        dlg.OnListDblClick(0);
        Package(c.firmwareBytes, c.resourceBytes);
        Probe::DeviceBase(dlg).Loader().DropRequest();
        window.Clear();
        ClientEvent(KindFirmwarePacked, 0);
        if (!c.message) {
            EXPECT_TRUE(Probe::DeviceBase(dlg).Loader().WriteRequested());
            EXPECT_TRUE(window.Calls("message").empty());
            continue;
        }
        EXPECT_FALSE(Probe::DeviceBase(dlg).Loader().WriteRequested());
        EXPECT_EQ(window.Calls(), (Calls{std::string("message:") + c.message}));
        ASSERT_EQ(window.Results().size(), 1u);
        EXPECT_EQ(window.Results()[0].outcome, ChangeOutcome::PackageRefused);
        EXPECT_EQ(window.Results()[0].stage, ChangeStage::Package);
    }
}

// A front end whose window thread takes the catalogue's lock (a click)
// while a refill waits for it, as the dialog's does.
class ClickingWindow : public RecordingWindow {
public:
    // Clicks a row from another thread while the refill is still inside this call and waits for
    // the click to end. If the caller held the catalogue's lock here, the click could not get it
    // and clickEnded would stay false. The future comes from std::async, so its destructor joins
    // the click before the call returns.
    void FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) override {
        auto click = std::async(std::launch::async, [this] { dlg->OnListClick(0); });
        clickEnded = click.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        RecordingWindow::FillFirmwareList(result, rows);
    }
    // Set after construction, because the dialog needs the window first; it must point to the
    // dialog before a refill arrives.
    CTarvelDlg* dlg = nullptr;
    std::atomic<bool> clickEnded{false};
};

TEST(WorkflowRefill, ClickDuringARefillDoesNotDeadlock) {
    ClickingWindow window;
    CTarvelDlg dlg(window);
    window.dlg = &dlg;
    TarvelSettings s;
    s.link.hidEnabled = s.link.uartEnabled = s.link.socketEnabled = false;
    s.cloudPort = 1;
    dlg.OnInitDialog(s, 1033);
    {
        CMLockGuard hold(Probe::Client(dlg).firmwareList.lock);
        auto* node = new CTResponseFirmwareNode;
        node->major = 1;
        Probe::Client(dlg).firmwareList.AddTail(node);
    }
    CTarvelDlg::OnClientEvent(&dlg, 7, KindFirmwareList, 0, 0);
    EXPECT_TRUE(window.clickEnded);
}

}  // namespace
