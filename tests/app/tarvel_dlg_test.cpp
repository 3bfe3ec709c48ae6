#include "app/tarvel_dlg.h"

#include <gtest/gtest.h>

#include "app/language.h"
#include "recording_window_fixture.h"

namespace {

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

TEST(TarvelDlg, InitialisationSetsTitleLanguageAndGroupFilter) {
    struct Case {
        uint16_t langId;
        int chinese;
    };
    const Case cases[] = {{2052, 1}, {3076, 1}, {1028, 0}, {4100, 0}, {1033, 0}, {1031, 0}};
    for (const Case& c : cases) {
        RecordingWindow window;
        CTarvelDlg dlg(window);
        dlg.OnInitDialog(IsolatedSettings(), c.langId);
        EXPECT_EQ(dlg.chinese, c.chinese) << c.langId;
        EXPECT_EQ(dlg.langId, c.langId);
        EXPECT_EQ(dlg.deviceBase.deviceGroupFilter.load(), 0);
        EXPECT_EQ(window.Calls("title"), std::vector<std::string>{"Upgrade Tools V1.2.16"});
    }
}

TEST(TarvelDlg, AdapterLampFollowsLinkState) {
    RecordingWindow window;
    CTarvelDlg dlg(window);
    dlg.OnInitDialog(IsolatedSettings(), 1033);
    window.Clear();
    dlg.deviceBase.OnLinkState(1, LinkSocket);
    dlg.deviceBase.OnLinkState(0, LinkSocket);
    EXPECT_EQ(window.Calls("lamp"), (std::vector<std::string>{"adapter=green", "adapter=red"}));
}

TEST(TarvelDlg, IgnoredCodesChangeNothingAndClosedWindowIgnoresAll) {
    RecordingWindow window;
    CTarvelDlg dlg(window);
    dlg.OnInitDialog(IsolatedSettings(), 1033);
    window.Clear();
    for (int32_t code : {2, 6, 400, 501, 502, 999, -1}) CTarvelDlg::OnDeviceEvent(code, 1, &dlg);
    EXPECT_TRUE(window.Calls().empty());
    dlg.Close();
    CTarvelDlg::OnDeviceEvent(NotifyLinkState, 1, &dlg);
    EXPECT_TRUE(window.Calls().empty());
}

TEST(Language, LocaleToWindowsLanguageId) {
    struct Case {
        const char* locale;
        uint16_t id;
    };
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
    for (uint16_t id : {1028, 4100, 5124, 1033, 0}) EXPECT_FALSE(IsChineseLanguage(id));
}

}  // namespace
