// The window operations: the only way the controller changes what the user
// sees. The Qt dialog and tarvel-cli implement them; tests record them.
// Every operation may be called from any thread; Beep, ShowMessage and
// AskConfirm return only when the tone has ended or the user has answered.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Lamp { Adapter, Device, Network };
enum class MessageIcon { Information, Warning, Error };

// Colours as 0x00BBGGRR values.
constexpr uint32_t kColorRed = 0x0000FF;
constexpr uint32_t kColorGreen = 0x00FF00;

// One row of the firmware list, with the four column texts as the list
// shows them and the values behind them.
struct FirmwareRow {
    std::string columns[4];
    uint32_t id = 0;
    int major = 0, minor = 0, patch = 0;
    bool debug = false;
    std::string date;
    uint32_t firmwareSize = 0;
    uint32_t resourceSize = 0;
};

class WindowOps {
public:
    virtual ~WindowOps() = default;

    virtual void SetLampColor(Lamp lamp, uint32_t color) = 0;
    virtual void SetModelText(const std::string& text) = 0;
    virtual void SetVersionText(const std::string& text) = 0;
    virtual void SetDescriptionText(const std::string& text) = 0;
    // Rebuilds the list from rows copied out of the catalogue; a nonzero
    // result leaves it empty.
    virtual void FillFirmwareList(int result, const std::vector<FirmwareRow>& rows) = 0;
    virtual void ClearFirmwareList() = 0;
    virtual void EnableFirmwareList(bool on) = 0;
    virtual void SetProgressRange(int maximum) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void Beep(uint32_t frequencyHz, uint32_t durationMs) = 0;
    virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
    // As ShowMessage, with the message's stable code ("no-adapter", or the
    // outcome of a change: "success", "still-in-boot-loader", ...): a front
    // end that prints machine-readable output gives it beside the text,
    // which is in the user's language. The controller shows every message
    // this way.
    virtual void ShowCodedMessage(const char* /*code*/, const std::string& text, MessageIcon icon) {
        ShowMessage(text, icon);
    }
    virtual bool AskConfirm(const std::string& text) = 0;
    virtual void SetTitle(const std::string& text) = 0;
};
