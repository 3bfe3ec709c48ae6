/*
 * Drives the dialog controller without a real window or device and checks the exact, ordered
 * record of what it asks of its window. The links are switched off, so device and client reports
 * come from the test itself, raised through the controller's static callbacks or its device base.
 * The usual order is to initialise, connect a played device where one is needed, clear the record,
 * raise the events, and compare the recorded strings. Two tests at the end check the language
 * functions alone, without a controller.
 */
#include "app/tarvel_dlg.h"

#include <gtest/gtest.h>

#include "app/language.h"
#include "played_controller_fixture.h"
#include "recording_window_fixture.h"
#include "tarvel_dlg_probe.h"

using Probe = CTarvelDlgProbe;

namespace {

using Calls = std::vector<std::string>;

// Links that can never connect, so the controller sees only what a test does.
TarvelSettings IsolatedSettings() {
    TarvelSettings s;
    s.link.hidEnabled = false;
    s.link.uartEnabled = false;
    s.link.socketEnabled = false;
    s.cloudHost = "127.0.0.1";
    s.cloudPort = 1;  // nothing listens there
    return s;
}

// Braced rows keep the case tables short; the field order here is the order of the numbers in
// them, so {6, 20, false, 2, 100, 7} is type 6, hardware 20, application 2.100.7.
struct Identity {
    uint16_t type;
    uint16_t hardware;
    bool bootLoader;
    uint8_t major, minor, patch;
};

DeviceIdentity IdentityOf(const Identity& id) {
    return PlayedIdentity(id.type, id.hardware, id.bootLoader, id.major, id.minor, id.patch);
}

// A controller whose workers see only what the test plays: the links are
// switched off, the test raises the device base's reports itself.
class ControllerTest : public ::testing::Test {
protected:
    // Attaches the played device before any test body runs, and so before Init starts the
    // controller.
    void SetUp() override { played.Attach(Probe::DeviceBase(dlg)); }
    // Initialisation makes window calls of its own, the title among them. They are dropped here so
    // that a test compares only what its own events cause.
    void Init(uint16_t lang = 1033) {
        dlg.OnInitDialog(IsolatedSettings(), lang);
        window.Clear();
    }
    void Connect(const Identity& id) { played.Connect(IdentityOf(id)); }
    // Calls the callback on the test's own thread, so the window's record can be read as soon as
    // this returns.
    void Raise(int32_t code, int32_t value) { CTarvelDlg::OnDeviceEvent(code, value, &dlg); }

    // The order of these members matters: the controller is built last and destroyed first, so the
    // window it refers to and the played device outlive it.
    RecordingWindow window;
    PlayedController played;
    CTarvelDlg dlg{window};
};

TEST(TarvelDlg, InitialisationSetsTitleLanguageAndGroupFilter) {
    struct Case {
        uint16_t langId;
        int chinese;
    };
    // Of the four Chinese ids only 2052 and 3076 select Chinese; 1028 and 4100 fall back to
    // English like the rest.
    const Case cases[] = {{2052, 1}, {3076, 1}, {1028, 0}, {4100, 0}, {1033, 0}, {1031, 0}};
    for (const Case& c : cases) {
        RecordingWindow window;
        CTarvelDlg dlg(window);
        dlg.OnInitDialog(IsolatedSettings(), c.langId);
        EXPECT_EQ(dlg.Chinese(), c.chinese != 0) << c.langId;
        EXPECT_EQ(dlg.LanguageId(), c.langId);
        EXPECT_EQ(Probe::DeviceBase(dlg).deviceGroupFilter.load(), 0);
        // Comparing the whole list also proves that the title is set exactly once.
        EXPECT_EQ(window.Calls("title"), std::vector<std::string>{"Upgrade Tools V1.2.16"});
    }
}

// Asking the record for one kind of call returns the entries without their prefix:
// "adapter=green", not "lamp:adapter=green".
TEST_F(ControllerTest, AdapterLampFollowsLinkState) {
    Init();
    Probe::DeviceBase(dlg).OnLinkState(1, LinkSocket);
    Probe::DeviceBase(dlg).OnLinkState(0, LinkSocket);
    EXPECT_EQ(window.Calls("lamp"), (Calls{"adapter=green", "adapter=red"}));
}

TEST_F(ControllerTest, IgnoredCodesChangeNothingAndClosedWindowIgnoresAll) {
    Init();
    // An open controller has to pass over these codes, unknown and negative ones included, without
    // a single window call.
    for (int32_t code : {2, 6, 400, 401, 501, 502, 999, -1}) Raise(code, 1);
    EXPECT_TRUE(window.Calls().empty());
    // The codes raised after this differ from those above: many of them do reach the window in the
    // other tests, so silence here is due to the close.
    dlg.Close();
    for (int32_t code : {0, 1, 3, 4, 5, 402, 403, 404, 503, 504, 505}) Raise(code, 1);
    CTarvelDlg::OnClientEvent(&dlg, 7, KindLogin, 0, 0);
    EXPECT_TRUE(window.Calls().empty());
}

TEST_F(ControllerTest, DeviceFoundShowsModelAndVersionTexts) {
    struct Case {
        Identity id;
        const char* model;
        const char* version;
    };
    // The version pads minor and patch to two digits but cuts nothing, so 2, 100, 7 gives
    // V2.100.07. A device in its boot loader shows major and minor only: 1, 2, 0 gives BOOT:V1.02.
    const Case cases[] = {
        {{2, 1, false, 1, 2, 3}, "Nald HV01XX", "APP:V1.02.03"},
        {{6, 20, false, 2, 100, 7}, "Drossa ZOP  V1.X", "APP:V2.100.07"},
        {{3, 2, true, 1, 2, 0}, "Pelvan V2.x", "BOOT:V1.02"},
        // No model name for this pair: the model field stays empty, the
        // version is shown all the same.
        {{2, 9, false, 4, 5, 6}, "", "APP:V4.05.06"},
    };
    for (const Case& c : cases) {
        RecordingWindow window;
        CTarvelDlg dlg(window);
        dlg.OnInitDialog(IsolatedSettings(), 1033);
        CDeviceBase& b = Probe::DeviceBase(dlg);
        // The largest 32-bit limit, so that polls without an answer do not take the device offline
        // in the middle of a case.
        b.missLimit = 0xFFFFFFFF;
        b.OnLinkState(1, LinkSocket);
        window.Clear();
        // The identity has to be stored before the device goes online, because the online report
        // builds the model and version texts from it.
        b.StoreIdentity(IdentityOf(c.id));
        b.SetDeviceOnline(1);
        EXPECT_EQ(window.Calls(), (Calls{"lamp:device=green", std::string("model:") + c.model,
                                         std::string("version:") + c.version, "description:"}))
            << c.model;
    }
}

// Losing the adapter also takes the device down. The order is checked too: both lamps first, then
// the list, then the three texts.
TEST_F(ControllerTest, AdapterLostWithDeviceOnlineClearsEverythingAfterAdapterLamp) {
    Init();
    Connect({2, 1, false, 1, 2, 3});
    window.Clear();
    Probe::DeviceBase(dlg).OnLinkState(0, LinkSocket);
    EXPECT_EQ(window.Calls(), (Calls{"lamp:adapter=red", "lamp:device=red", "clear:", "model:", "version:",
                                     "description:"}));
}

TEST_F(ControllerTest, AdapterWithoutDeviceTurnsOnlyTheAdapterLampGreen) {
    Init();
    Probe::DeviceBase(dlg).OnLinkState(1, LinkSocket);
    EXPECT_EQ(window.Calls(), (Calls{"lamp:adapter=green"}));
}

// One device report sequence and what the window shows for it.
struct ChangeCase {
    // Shown when a case fails, as the sequences are hard to tell apart by their events.
    const char* name;
    int upgrading;
    uint16_t lang;
    // Pairs of code and value, raised in this order.
    std::vector<std::pair<int32_t, int32_t>> events;
    Calls expected;
};

TEST_F(ControllerTest, FirmwareChangeReactions) {
    const Calls failureTone = {"beep:3000/200", "beep:4000/200", "beep:3000/200"};
    // The Part's failed message, and below it what happened and what to do.
    const std::string writeFailed =
        "message:error=Firmware upgrade Failed\nThe firmware write did not complete; the controller may be left in "
        "its boot loader. Run the same change again to recover it.";
    // Joins call lists. The first is taken by value, so it can grow without changing the caller's
    // list.
    auto with = [](Calls a, const Calls& b, const Calls& c = {}) {
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        return a;
    };
    // Codes 3, 5 and 4 are begin, position and end of stage one; 402, 404, 403 and 503, 505, 504
    // do the same for stage two. Stage two draws on the same bar from 100 upwards, so a position
    // of 50 becomes 150 and 25 becomes 125. Stage one enables the list last, after the message;
    // stage two enables it before the tone.
    const ChangeCase cases[] = {
        {"one stage, upgrade",
         1,
         1033,
         {{3, 0}, {5, 40}, {5, 103}, {4, 1}},
         {"enable:0", "progress:0", "range:100", "progress:40", "progress:103", "beep:2500/700", "progress:0",
          "message:information=Firmware upgrade success!", "enable:1"}},
        {"one stage, downgrade, Chinese",
         0,
         2052,
         {{3, 0}, {4, 1}},
         {"enable:0", "progress:0", "range:100", "beep:2500/700", "progress:0", "message:information=固件降级成功",
          "enable:1"}},
        {"stage one fails",
         1,
         1033,
         {{3, 0}, {5, 10}, {4, 0}},
         with({"enable:0", "progress:0", "range:100", "progress:10", "progress:0"}, failureTone,
              {writeFailed, "enable:1"})},
        {"stage two of a type-3 device ends well: list enabled before the tone",
         0,
         1033,
         {{402, 0}, {404, 50}, {404, 100}, {403, 1}},
         {"progress:100", "progress:150", "progress:200", "enable:1", "progress:0", "beep:2500/700",
          "message:information=Firmware downgrade success!"}},
        {"a position reported again reaches the window once; the change's own settings always",
         1,
         1033,
         {{3, 0}, {5, 0}, {5, 1}, {5, 1}, {5, 1}, {5, 2}, {5, 2}, {4, 0}},
         with({"enable:0", "progress:0", "range:100", "progress:0", "progress:1", "progress:2", "progress:0"},
              failureTone, {writeFailed, "enable:1"})},
        {"stage two's positions, reported again, reach the window once",
         0,
         1033,
         {{402, 0}, {404, 50}, {404, 50}, {404, 100}, {404, 100}, {403, 1}},
         {"progress:100", "progress:150", "progress:200", "enable:1", "progress:0", "beep:2500/700",
          "message:information=Firmware downgrade success!"}},
        {"stage two of a type-6 device fails",
         1,
         2052,
         {{503, 0}, {505, 25}, {504, 0}},
         with({"progress:100", "progress:125", "enable:1", "progress:0"}, failureTone,
              {"message:error=固件升级失败\n固件已写入, 但资源未写入。请再次执行同一更新以写入资源。"})},
    };
    // Each case gets its own window and controller, which hide the fixture's, so no direction or
    // last position carries over to the next case.
    for (const ChangeCase& c : cases) {
        RecordingWindow window;
        // The controller each stage ends with, the one it began with.
        PlayedController played;
        CTarvelDlg dlg(window);
        played.Attach(Probe::DeviceBase(dlg));
        dlg.OnInitDialog(IsolatedSettings(), c.lang);
        // The same type 2 device serves the cases named for types 3 and 6 as well: the event codes
        // choose the reaction.
        played.Connect(IdentityOf({2, 1, false, 1, 2, 3}));
        window.Clear();
        // The direction chooses between the upgrade and downgrade texts, so it must be set before
        // the end event.
        Probe::SetUpgrading(dlg, c.upgrading);
        for (auto [code, value] : c.events) CTarvelDlg::OnDeviceEvent(code, value, &dlg);
        EXPECT_EQ(window.Calls(), c.expected) << c.name;
    }
}

TEST_F(ControllerTest, ClientEventsOtherThanHandledResponsesAreIgnored) {
    Init();
    // A login response would change the network lamp under event 7; under these event numbers it
    // must do nothing.
    for (int32_t event : {0, 1, 2, 3, 4, 5, 6}) CTarvelDlg::OnClientEvent(&dlg, event, KindLogin, 0, 0);
    CTarvelDlg::OnClientEvent(&dlg, 7, 50, 0, 0);
    CTarvelDlg::OnClientEvent(&dlg, 7, 100, 0, 0);
    EXPECT_TRUE(window.Calls().empty());
    // Only the low byte of the event counts.
    CTarvelDlg::OnClientEvent(&dlg, 0x107, KindLogin, 0, 0);
    // 0x107 above has the low byte 7 and result 0, which gives green; result 3 here is a refusal
    // and gives red.
    CTarvelDlg::OnClientEvent(&dlg, 7, KindLogin, 3, 0);
    EXPECT_EQ(window.Calls(), (Calls{"lamp:network=green", "lamp:network=red"}));
}

TEST_F(ControllerTest, CatalogueWithErrorResultFillsAnEmptyList) {
    Init();
    // Result 4 is passed on to the window with the fill, which is what tells it to show no rows.
    CTarvelDlg::OnClientEvent(&dlg, 7, KindFirmwareList, 4, 0);
    EXPECT_EQ(window.Calls(), (Calls{"fill:4"}));
}

TEST_F(ControllerTest, DebugGestureSetsTitleOnce) {
    Init();
    dlg.OnDebugGesture();
    dlg.OnDebugGesture();
    EXPECT_TRUE(dlg.DebugMode());
    EXPECT_EQ(window.Calls(), (Calls{"title:Upgrade Tools V1.2.16 (Debug)"}));
}

TEST_F(ControllerTest, ClickOnMissingRowOnlyEmptiesTheDescription) {
    Init();
    // With no catalogue loaded, row 0 is as absent as -1 and 5. The three clicks each empty the
    // description, and the three double clicks add nothing.
    for (int row : {-1, 0, 5}) dlg.OnListClick(row);
    for (int row : {-1, 0, 5}) dlg.OnListDblClick(row);
    EXPECT_EQ(window.Calls(), (Calls{"description:", "description:", "description:"}));
}

TEST(Language, LocaleToWindowsLanguageId) {
    struct Case {
        const char* locale;
        uint16_t id;
    };
    // Encoding and modifier are ignored, as in de_DE@euro. An unlisted region falls back on its
    // language, so de_LU gives 1031 like de_DE, and an unknown or empty locale gives English,
    // 1033.
    const Case cases[] = {
        {"zh_CN.UTF-8", 2052}, {"zh_HK.UTF-8", 3076}, {"zh_TW", 1028}, {"zh_SG.GB2312", 4100},
        {"en_US.UTF-8", 1033}, {"en_GB", 2057},       {"de_DE@euro", 1031}, {"fr_FR", 1036},
        {"ja_JP.eucJP", 1041}, {"ko_KR", 1042},       {"ru_RU", 1049},  {"es_ES", 3082},
        {"it_IT", 1040},       {"pt_BR", 1046},       {"C", 1033},      {"POSIX", 1033},
        {"", 1033},            {"xx_YY", 1033},       {"de_LU", 1031},
    };
    for (const Case& c : cases) EXPECT_EQ(LanguageIdFromLocale(c.locale), c.id) << c.locale;
}

TEST(Language, OnlySimplifiedAndHongKongChineseGiveChinese) {
    for (uint16_t id : {2052, 3076}) EXPECT_TRUE(IsChineseLanguage(id));
    // 5124 is another Chinese id, and it is refused like 1028 and 4100: the test is on the exact
    // id, not on the language part of it.
    for (uint16_t id : {1028, 4100, 5124, 1033, 0}) EXPECT_FALSE(IsChineseLanguage(id));
}

}  // namespace
