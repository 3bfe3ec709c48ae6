#include "app/ui_texts.h"

#include <cstdio>

namespace {

struct Pair {
    const char* english;
    const char* chinese;
};

const char* Pick(const Pair& p, bool chinese) { return chinese ? p.chinese : p.english; }

constexpr Pair kLabels[] = {
    {"DeviceLink:", "设备链接"},
    {"NetLink:", "网络链接"},
    {"Hardware Version:", "硬件版本"},
    {"Software Version:", "软件版本"},
};

struct Column {
    Pair heading;
    int widthEnglish;
    int widthChinese;
};

constexpr Column kColumns[kFirmwareColumns] = {
    {{"Version", "版本"}, 110, 110},
    {{"CreateDate", "日期"}, 135, 135},
    {{"FirmwareSize", "程序大小"}, 93, 65},
    {{"ResourceSize", "资源大小"}, 93, 75},
};

constexpr Pair kMessages[] = {
    {"Firmware upgrade success!", "固件升级成功"},
    {"Firmware downgrade success!", "固件降级成功"},
    {"Firmware upgrade Failed", "固件升级失败"},
    {"Firmware downgrade Failed", "固件降级失败"},
    {"Failed to get firmware", "获取固件失败"},
    {"Vexilo is not connected to USB", "Vexilo没有连接到USB!"},
    {"No devices connected to Vexilo", "没有设备连接到Vexilo!"},
};

constexpr Pair kConfirmUpgrade = {"Are you sure to upgrade version %d.%d.%d ?", "是否确认要升级版本%d.%d.%d ?"};
constexpr Pair kConfirmDowngrade = {"Are you sure to downgrade version %d.%d.%d ?",
                                    "是否确认要降级版本%d.%d.%d ?"};

bool ValidColumn(int column) { return column >= 0 && column < kFirmwareColumns; }

}  // namespace

const char* LabelText(LabelId id, bool chinese) { return Pick(kLabels[static_cast<int>(id)], chinese); }

const char* ColumnHeading(int column, bool chinese) {
    return ValidColumn(column) ? Pick(kColumns[column].heading, chinese) : "";
}

int ColumnWidth(int column, bool chinese) {
    if (!ValidColumn(column)) return 0;
    return chinese ? kColumns[column].widthChinese : kColumns[column].widthEnglish;
}

const char* MessageText(MessageId id, bool chinese) { return Pick(kMessages[static_cast<int>(id)], chinese); }

std::string ConfirmText(bool upgrade, int major, int minor, int patch, bool chinese) {
    const char* format = Pick(upgrade ? kConfirmUpgrade : kConfirmDowngrade, chinese);
    char text[160];
    std::snprintf(text, sizeof text, format, major, minor, patch);
    return text;
}
