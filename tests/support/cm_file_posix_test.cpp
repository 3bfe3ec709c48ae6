// The file helpers against what a path may name besides a regular file:
// FIFOs (whose open waits for a writer), devices, folders and symbolic
// links. Nothing may wait, and nothing but a regular file is read, written
// or replaced.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/history.h"
#include "support/cm_file.h"
#include "support/temp_dir_fixture.h"

namespace {

namespace fs = std::filesystem;

// An ifstream that failed to open yields no characters, so a missing file and an empty one both
// come back as an empty string.
std::string Content(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileKindsTest : public ::testing::Test {
protected:
    // Leaves six entries in the root: fifo, folder, file, link, link-to-fifo and dangling. The
    // write test counts on that number at its end, so an entry added here must be added there too.
    void SetUp() override {
        ASSERT_FALSE(dir_.Root().empty());
        // No test opens the other end of this FIFO, so a helper that opened it in blocking mode
        // would hang the run instead of failing an expectation.
        ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
        fs::create_directory(Path("folder"));
        dir_.Write("file", "old");
        fs::create_symlink(Path("file"), Path("link"));
        fs::create_symlink(Path("fifo"), Path("link-to-fifo"));
        // A symbolic link may be made to a name that does not exist. "nothing" must never be
        // created, or the Missing cases lose their meaning.
        fs::create_symlink(Path("nothing"), Path("dangling"));
    }
    std::string Path(const std::string& name) const { return dir_.Path(name); }

    testutil::TempDir dir_;
};

TEST_F(FileKindsTest, ReadsRefuseWhatIsNoRegularFileWithoutWaiting) {
    struct Case {
        const char* name;
        std::string path;
        CMFileResult result;
        const char* says;
    };
    // Links are judged by what they lead to: one to a FIFO fails like the FIFO itself, and one to
    // nothing counts as Missing, just like a plain absent name.
    const Case cases[] = {
        {"FIFO", Path("fifo"), CMFileResult::Failed, "is not a regular file"},
        {"link to a FIFO", Path("link-to-fifo"), CMFileResult::Failed, "is not a regular file"},
        {"character device", "/dev/null", CMFileResult::Failed, "is not a regular file"},
        {"folder", Path("folder"), CMFileResult::Failed, "is not a regular file"},
        {"missing", Path("nothing"), CMFileResult::Missing, "No such file"},
        {"link to nothing", Path("dangling"), CMFileResult::Missing, "No such file"},
        {"link to a file", Path("link"), CMFileResult::Ok, ""},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> out;
        std::string error;
        EXPECT_EQ(CMReadWholeFile(c.path, 1024, &out, &error), c.result) << c.name;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    }
}

TEST_F(FileKindsTest, OnlyARegularFileOrNothingIsReplaced) {
    struct Case {
        const char* name;
        std::string path;
        bool replaced;
        std::string target;  // where the file goes
    };
    // An absent name may be written, but a link to nothing is refused. For a link to a file the
    // target is the resolved path, hence canonical(), which also resolves links in the folders
    // above it.
    const Case cases[] = {
        {"new file", Path("new"), true, Path("new")},
        {"regular file", Path("file"), true, Path("file")},
        {"link to a file: the file, beside itself", Path("link"), true, fs::canonical(Path("file")).string()},
        {"FIFO", Path("fifo"), false, ""},
        {"link to a FIFO", Path("link-to-fifo"), false, ""},
        {"folder", Path("folder"), false, ""},
        {"link to nothing", Path("dangling"), false, ""},
        {"character device", "/dev/null", false, ""},
    };
    for (const Case& c : cases) {
        std::string target, error;
        EXPECT_EQ(CMReplaceableTarget(c.path, &target, &error), c.replaced) << c.name << ": " << error;
        if (c.replaced) EXPECT_EQ(target, c.target) << c.name;
        else EXPECT_FALSE(error.empty()) << c.name;
    }
}

TEST_F(FileKindsTest, AWriteThroughALinkKeepsTheLinkAndRefusesAFifo) {
    const std::vector<uint8_t> data{'n', 'e', 'w'};
    std::string error;
    ASSERT_TRUE(CMWriteFileAtomically(Path("link"), data, &error)) << error;
    // Renaming a new file onto the link's own name would turn the link into a regular file and
    // leave "old" in the file it points to; this check and the next rule that out.
    EXPECT_TRUE(fs::is_symlink(Path("link")));
    EXPECT_EQ(Content(Path("file")), "new");

    EXPECT_FALSE(CMWriteFileAtomically(Path("fifo"), data, &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_fifo(Path("fifo")));
    EXPECT_FALSE(CMWriteFileAtomically(Path("link-to-fifo"), data, &error));
    // is_symlink looks at the link itself without following it, so this shows that the refused
    // write did not replace the link.
    EXPECT_TRUE(fs::is_symlink(Path("link-to-fifo")));
    // No temporary file is left anywhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.Root()), {}), 6);
}

// Opening a FIFO for writing waits for a reader just as opening it for reading waits for a writer,
// so both directions are tried here.
TEST_F(FileKindsTest, AppendsAndTheHistoryLeaveAFifoAlone) {
    std::string error;
    EXPECT_FALSE(CMAppendLine(Path("fifo"), "line\n", &error));
    EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
    size_t skipped = 0;
    EXPECT_TRUE(ReadHistory(Path("fifo"), 0, &skipped).empty());
    // A history that cannot be read gives no entries and is not counted as skipped lines.
    EXPECT_EQ(skipped, 0u);
}

}  // namespace
