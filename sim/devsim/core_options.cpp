#include "sim/devsim/core_options.h"

#include "sim/devsim/sim_module.h"

namespace devsim {

namespace {

// The major version shares five bits with the boot-loader mark (31).
constexpr uint32_t kMaxAppMajor = kBootLoaderMark - 1;

// The defaults in these help texts are words only; the values come from the DeviceState passed in,
// so the two have to be kept in step.
void AddIdentityOptions(OptionSet& o, DeviceState& s) {
    o.AddValue("type", "N", "device type 0..255 (default 3)", SetUnsigned(&s.deviceType, 0, 255));
    o.AddValue("hw", "N", "hardware version 0..4095 (default 0x101)", SetUnsigned(&s.hardwareVersion, 0, 0xFFF));
    o.AddValue("app-version", "A.B.C", "application version, A up to 30 (default 1.0.0)",
               [&s](const std::string& v, std::string* error) {
                   // Each part has its own upper bound, and none exceeds 255, so the casts to a
                   // byte below cut nothing off.
                   const uint32_t max[3] = {kMaxAppMajor, 255, 255};
                   uint32_t part[3];
                   if (!ParseVersion(v, 3, max, part)) {
                       *error = "expected A.B.C with A 0..30 and B, C 0..255";
                       return false;
                   }
                   s.appMajor = static_cast<uint8_t>(part[0]);
                   s.appMinor = static_cast<uint8_t>(part[1]);
                   s.appPatch = static_cast<uint8_t>(part[2]);
                   return true;
               });
    o.AddValue("loader-version", "A.B", "boot-loader version (default 1.0)",
               [&s](const std::string& v, std::string* error) {
                   // Unlike the application's major version, the loader's may use the whole byte.
                   const uint32_t max[2] = {255, 255};
                   uint32_t part[2];
                   if (!ParseVersion(v, 2, max, part)) {
                       *error = "expected A.B with A, B 0..255";
                       return false;
                   }
                   s.loaderMajor = static_cast<uint8_t>(part[0]);
                   s.loaderMinor = static_cast<uint8_t>(part[1]);
                   return true;
               });
    // The boot-loader handler then answers its registers without an enter command, but still wants
    // an erase before it takes blocks.
    o.AddFlag("boot", "start in the boot loader", [&s] { s.inBootLoader = true; });
    o.AddValue("loader-protocol", "N", "loader protocol 0..63 (default 1)", SetUnsigned(&s.loaderProtocol, 0, 63));
    o.AddValue("group", "N", "device group 0..255 (default 0)", SetUnsigned(&s.group, 0, 255));
    o.AddValue("address", "N", "bus address 0..31 (default 31)", SetUnsigned(&s.busAddress, 0, 31));
    o.AddValue("uid", "HEX", "the 12-byte identifier, 24 hex digits", [&s](const std::string& v, std::string* error) {
        if (ParseHexBytes(v, kUidLength, s.uid.data())) return true;
        *error = "expected 24 hexadecimal digits";
        return false;
    });
    o.AddFlag("flag-a", "identity replies carry flag A (byte 9 = 0x41)", [&s] { s.flagA = true; });
}

void AddFaultOptions(OptionSet& o, CoreConfig& c) {
    FaultPlan& f = c.faults;
    o.AddFlag("no-uid-reply", "acknowledge 05 FA but never answer the identifier read",
              [&c] { c.behaviour.uidSilent = true; });
    o.AddValue("toggle-flag-a", "N", "flip flag A after every Nth identity reply",
               SetUnsigned(&c.behaviour.toggleFlagAEvery, 1, kMaxCount));
    o.AddValue("drop-every", "N", "do not send every Nth reply", SetUnsigned(&f.dropEvery, 1, kMaxCount));
    o.AddValue("delay-ms", "MS", "hold every reply back MS milliseconds", SetUnsigned(&f.delayMs, 0, 60000));
    o.AddValue("stop-after", "N", "answer nothing after N transactions", SetUnsigned(&f.stopAfter, 1, kMaxCount));
    o.AddValue("stop-after-uid", "N", "answer nothing after answering N identifier reads",
               SetUnsigned(&f.stopAfterUidReads, 1, kMaxCount));
    o.AddValue("leave-after", "N", "leave the bus after N transactions (see --leave-for)",
               SetUnsigned(&f.leaveAfter, 1, kMaxCount));
    o.AddValue("leave-for", "MS", "stay off the bus MS milliseconds, then answer again (default 2000)",
               SetUnsigned(&f.leaveForMs, 0, kMaxMs));
    o.AddValue("hangup-after", "N", "close each connection after N transactions (0: at once)",
               SetUnsigned(&f.hangupAfter, 0, kMaxCount));
    o.AddValue("swap-silence-ms", "MS",
               "silence before another controller answers, for the faults that swap it (default 1000)",
               SetUnsigned(&f.swapSilenceMs, 0, kMaxMs));
    o.AddValue("swap-uid", "HEX", "identifier of the controller that answers then (default: this one's inverted)",
               SetHexBytes(&f.swapUid));
    o.AddValue("trace", "FILE", "write a transcript of every transaction to FILE", SetText(&c.tracePath));
    o.AddValue("transport", "NAME", "how the controller is reached (default tcp)",
               [](const std::string& v, std::string* error) {
                   if (!SimRegistry::FindTransport(v)) {
                       *error = "no such transport";
                       return false;
                   }
                   SimRegistry::SelectTransport(v);
                   return true;
               });
}

}  // namespace

void AddCoreOptions(OptionSet& options, CoreConfig& config) {
    // Set before any option is read, or it would overwrite the user's value. It has to match the
    // 2000 in the help text of leave-for.
    config.faults.leaveForMs = 2000;
    AddIdentityOptions(options, config.state);
    AddFaultOptions(options, config);
}

}  // namespace devsim
