// Package files end to end: a package downloaded at a desk with no adapter,
// flashed with no service reachable (the controller then holds the build
// byte for byte), refused on a controller of another hardware version
// before the controller is sent into its boot loader, refused when one byte
// has changed, and every change in the history with all its fields.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "e2e_fixture.h"

namespace {

using namespace e2e;

// The boot loader's enter command as the simulator's transcript shows it.
constexpr const char* kEnterLoader = "r=0 n=2 [02 FD]";

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PackageFileE2E : public ::testing::Test {
protected:
    // tarvel-cli with the scratch user's settings and history; `service`
    // and `link` are the ports it is given (a closed one for "none").
    int Cli(const std::vector<std::string>& args, uint16_t service, uint16_t link, std::string* out = nullptr) {
        CliRun run = FlashRun(dir_, service, link, "0.0.0");
        run.args.resize(run.args.size() - 2);  // without "flash VERSION"
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env.push_back("XDG_STATE_HOME=" + dir_.Path("state"));
        Child cli;
        if (!StartCli(cli, dir_, run)) return -1;
        const int status = cli.Wait(kChangeTimeout);
        if (out) *out = cli.Out() + cli.Err();
        return status;
    }

    TempDir dir_;
};

TEST_F(PackageFileE2E, DownloadThenFlashOfflineRefusingOtherHardwareAndDamage) {
#if !defined(TARVEL_CLI_PATH) || !defined(TARVEL_DEVSIM_PATH) || !defined(TARVEL_SERVER_PATH)
    GTEST_SKIP() << "the simulators or tarvel-cli are not built";
#else
    const std::string file = dir_.Path("type2-2.0.1.cab");
    std::string out;
    {
        Server server;
        ASSERT_TRUE(server.Start(dir_));
        // At a desk: no adapter, the device named by type and hardware version.
        ASSERT_EQ(Cli({"download", "2.0.1", "--type", "2", "--hw", "0x101", "--output", file}, server.Port(),
                      ClosedPort(), &out),
                  0)
            << out;
        server.Kill();
    }
    ASSERT_TRUE(std::filesystem::exists(file)) << out;

    // In the field: no service anywhere.
    {
        Devsim devsim;
        ASSERT_TRUE(devsim.Start(dir_, {"--type", "2", "--flash-out", dir_.Path("flash.bin")})) << devsim.Error();
        ASSERT_EQ(Cli({"flash", "--file", file}, ClosedPort(), devsim.Port(), &out), 0) << out;
        devsim.Stop();
        EXPECT_EQ(CompareFlash(ReadFile(dir_.Path("flash.bin")), DemoFirmware(2, "2.0.1")), "");
    }

    // The same file on a controller of another hardware version.
    {
        Devsim devsim;
        ASSERT_TRUE(devsim.Start(dir_, {"--type", "2", "--hw", "1", "--flash-out", dir_.Path("other.bin"), "--trace",
                                        dir_.Path("other.trace")}))
            << devsim.Error();
        EXPECT_EQ(Cli({"flash", "--file", file}, ClosedPort(), devsim.Port(), &out), 1) << out;
        EXPECT_NE(out.find("hardware version 257"), std::string::npos) << out;
        EXPECT_NE(out.find("hardware version 1 "), std::string::npos) << out;
        devsim.Stop();
        EXPECT_TRUE(ReadFile(dir_.Path("other.bin")).empty());
        EXPECT_EQ(ReadText(dir_.Path("other.trace")).find(kEnterLoader), std::string::npos)
            << "the controller was sent into its boot loader";
    }

    // One byte changed in the middle of the file.
    std::vector<uint8_t> bytes = ReadFile(file);
    bytes[bytes.size() / 2] ^= 0x01;
    const std::string damaged = dir_.Path("damaged.cab");
    std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    {
        Devsim devsim;
        ASSERT_TRUE(devsim.Start(dir_, {"--type", "2", "--flash-out", dir_.Path("damaged.bin"), "--trace",
                                        dir_.Path("damaged.trace")}))
            << devsim.Error();
        EXPECT_EQ(Cli({"flash", "--file", damaged}, ClosedPort(), devsim.Port(), &out), 1) << out;
        EXPECT_NE(out.find("refused"), std::string::npos) << out;
        devsim.Stop();
        EXPECT_TRUE(ReadFile(dir_.Path("damaged.bin")).empty());
        EXPECT_EQ(ReadText(dir_.Path("damaged.trace")).find(kEnterLoader), std::string::npos);
    }

    ASSERT_EQ(Cli({"history", "--json"}, ClosedPort(), ClosedPort(), &out), 0) << out;
    const auto history = nlohmann::json::parse(out.substr(0, out.find('\n')));
    ASSERT_EQ(history.size(), 3u) << out;
    const char* fields[] = {"time",         "deviceType", "hardwareVersion", "uid",    "model",
                            "versionBefore", "version",    "versionAfter",    "source", "adapter",
                            "result",       "message",    "seconds"};
    for (const auto& record : history) {
        EXPECT_EQ(record.size(), std::size(fields)) << record.dump();
        for (const char* f : fields) EXPECT_TRUE(record.contains(f)) << f << " in " << record.dump();
    }
    EXPECT_EQ(history[0]["result"], "ok");
    // Reached through the link service: the adapter is its port.
    EXPECT_EQ(history[0]["adapter"].get<std::string>().rfind("tcp:", 0), 0u) << history[0].dump();
    EXPECT_EQ(history[0]["version"], "2.0.1");
    // The controller ran the simulator's 1.0.0 before, the build written after.
    EXPECT_EQ(history[0]["versionBefore"], "1.0.0");
    EXPECT_EQ(history[0]["versionAfter"], "2.0.1");
    EXPECT_EQ(history[0]["hardwareVersion"], 257);
    EXPECT_EQ(history[0]["source"].get<std::string>().rfind("file " + file + " sha256:", 0), 0u);
    EXPECT_EQ(history[1]["result"], "refused");
    EXPECT_EQ(history[1]["hardwareVersion"], 1);
    EXPECT_EQ(history[2]["result"], "refused");
    // The damaged file is refused before a controller is waited for: its
    // record names the controller only if it had been identified by then;
    // the file is named with its own SHA-256.
    EXPECT_TRUE(history[2]["uid"].is_null() || history[2]["uid"].get<std::string>().size() == 24);
    EXPECT_EQ(history[2]["source"].get<std::string>().rfind("file " + damaged + " sha256:", 0), 0u);
#endif
}

}  // namespace
