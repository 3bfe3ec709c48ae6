/*
 * Checks the texts that CMDevice forms from its fields: a model name from device type and hardware
 * version, and a version text from the boot loader flag and the version numbers. Both getters
 * return the same buffer inside the object, so each call overwrites the text of the one before;
 * the table tests therefore compare each result at once, on a fresh device.
 */
#include "device/cm_device.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CMDevice, ModelTextTable) {
    struct Case {
        uint16_t type, hw;
        const char* model;
    };
    // Pairs without a name must give an empty string, not null or a neighbour's name: type 1 has
    // names for versions 2 and 4 but none for 3.
    const Case cases[] = {
        {0, 1, "Korvath PV1.0"},
        {0, 2, ""},
        {1, 1, "Sorvendi V1 [Test Platform]"},
        {1, 2, "Pradu_Q V1"},
        {1, 3, ""},
        {1, 4, "Wemmet V1.0"},
        {2, 1, "Nald HV01XX"},
        {2, 8, "Nald HV08XX"},
        {2, 9, ""},
        {2, 19, ""},
        {2, 20, "Nald HV20XX"},
        {3, 1, "Pelvan V1.x"},
        {3, 2, "Pelvan V2.x"},
        {3, 3, ""},
        {4, 1, "Hobrin V1.0.x"},
        {5, 1, "????"},
        {5, 2, "Yelmik V1.0"},
        {5, 3, ""},
        {6, 1, "Drossa KIV HV01XX"},
        {6, 5, "Drossa KIV HV05XX"},
        {6, 6, "Drossa ZOP HV06XX"},
        {6, 12, ""},
        {6, 20, "Drossa ZOP  V1.X"},
        {7, 1, "Vintor V1.0.x"},
        {8, 1, "Ambrel HV01XX"},
        {9, 1, ""},
        {63, 1, ""},
        {64, 1, "Zorbanet V1.x"},
        {65, 1, ""},
        {256, 1, ""},
    };
    for (const Case& c : cases) {
        CMDevice d;
        d.deviceType = c.type;
        d.hardwareVersion = c.hw;
        EXPECT_STREQ(d.GetModelName(), c.model) << c.type << "/" << c.hw;
    }
}

TEST(CMDevice, VersionTexts) {
    struct Case {
        uint32_t boot;
        uint8_t major, minor, patch;
        const char* text;
    };
    // Minor and patch are padded to two digits but never cut: 2 becomes "02" while 100 stays
    // "100". The boot loader form leaves the patch out.
    const Case cases[] = {
        {0, 1, 2, 3, "APP:V1.02.03"},
        {1, 1, 2, 3, "BOOT:V1.02"},
        {0, 2, 100, 7, "APP:V2.100.07"},
        {0, 255, 255, 255, "APP:V255.255.255"},
        {1, 0, 9, 0, "BOOT:V0.09"},
    };
    for (const Case& c : cases) {
        CMDevice d;
        d.inBootLoader = c.boot;
        d.versionMajor = c.major;
        d.versionMinor = c.minor;
        d.versionPatch = c.patch;
        EXPECT_STREQ(d.GetVersionText(), c.text);
    }
}

TEST(CMDevice, BothTextsShareOneBuffer) {
    CMDevice d;
    d.deviceType = 2;
    d.hardwareVersion = 1;
    const char* model = d.GetModelName();
    // Copied now, because GetVersionText below overwrites the characters that model points to.
    const std::string copy = model;
    const char* version = d.GetVersionText();
    // On two char pointers EXPECT_EQ compares addresses, not characters.
    EXPECT_EQ(model, version);
    EXPECT_EQ(copy, "Nald HV01XX");
    EXPECT_STREQ(d.text, "APP:V0.00.00");
    EXPECT_EQ(d.reserved, 256);
}

}  // namespace
