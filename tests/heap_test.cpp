// The extractors allocate nothing on the heap: the image and the reader's
// buffers are static, names and messages are made in fixed buffers, and a
// failure's reason is a system error or fixed words. A preloaded shim logs
// every call of operator new; each run here, on the paths a user meets
// (a whole image with damage and renamed names, a file that cannot be
// written, a name reaching the image, standard output full, a missing
// image, a file that is no image, a FIFO, no argument), must leave the log
// empty. d88info, which is free to allocate, shows that the log works.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "program_fixture.h"
#include "samples.h"

namespace {

namespace fs = std::filesystem;
using testimg::Bytes;

class HeapTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (OnWindows()) GTEST_SKIP() << "a preloaded shim (LD_PRELOAD)";
    }

    // Runs `program` under the shim; returns its result, and in `*news`
    // how many times it called operator new.
    testimg::RunResult Run(const std::string& program, const std::vector<std::string>& args,
                           const std::string& output, std::size_t* news) {
        const std::string log = root.File("new.log");
        fs::remove(log);
        testimg::RunOptions options;
        options.environment = {"LD_PRELOAD=" D88_SYSTEM_SHIM,
                               "ASAN_OPTIONS=verify_asan_link_order=0",
                               "D88_TEST_NEW_LOG=" + log};
        if (!output.empty()) options.outputPath = output;
        const testimg::RunResult result = testimg::RunProgram(program, args, work, options);
        *news = fs::exists(log) ? static_cast<std::size_t>(fs::file_size(log)) : 0;
        return result;
    }
};

struct HeapCase {
    const char* what;
    const Flavour* flavour;
    // Prepares the working folder and root; gives the program's arguments.
    std::vector<std::string> (*prepare)(const fs::path& root, const fs::path& work);
    const char* output;  // standard output's file, "" for a pipe
    int status;
};

std::vector<std::string> Sample8Image(const fs::path& root, const fs::path&) {
    const std::string path = (root / "sample8.d88").string();
    EXPECT_TRUE(testimg::WriteFile(path, testimg::Sample8()));
    return {path};
}

std::vector<std::string> Sample6Image(const fs::path& root, const fs::path&) {
    const std::string path = (root / "sample6.d88").string();
    EXPECT_TRUE(testimg::WriteFile(path, testimg::Sample6()));
    return {path};
}

// A folder where a file is to be written: "cannot create the file".
std::vector<std::string> FolderInTheWay(const fs::path& root, const fs::path& work) {
    fs::create_directory(work / "GAME");
    return Sample8Image(root, work);
}

// The image itself under an entry's name, in the working folder.
std::vector<std::string> ImageUnderAnEntrysName(const fs::path&, const fs::path& work) {
    EXPECT_TRUE(testimg::WriteFile((work / "GAME").string(), testimg::Sample8()));
    return {"GAME"};
}

std::vector<std::string> MissingImage(const fs::path& root, const fs::path&) {
    return {(root / "missing.d88").string()};
}

std::vector<std::string> NotAnImage(const fs::path& root, const fs::path&) {
    const std::string path = (root / "notes.txt").string();
    EXPECT_TRUE(testimg::WriteFile(path, Bytes(4096, 'x')));
    return {path};
}

std::vector<std::string> Fifo(const fs::path& root, const fs::path&) {
    const std::string path = (root / "pipe.d88").string();
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
    return {path};
}

std::vector<std::string> NoArgument(const fs::path&, const fs::path&) { return {}; }

TEST_F(HeapTest, TheExtractorsNeverCallOperatorNew) {
    const HeapCase cases[] = {
        {"a whole image, damage and renames", &kExt8, Sample8Image, "", 0},
        {"a whole image, 6-character names", &kExt6, Sample6Image, "", 0},
        {"a file that cannot be written", &kExt8, FolderInTheWay, "", 2},
        {"a name reaching the image", &kExt8, ImageUnderAnEntrysName, "", 2},
        {"standard output full", &kExt8, Sample8Image, "/dev/full", 2},
        {"a missing image", &kExt8, MissingImage, "", 1},
        {"a file that is no image (a warning)", &kExt6, NotAnImage, "", 0},
        {"a FIFO", &kExt8, Fifo, "", 1},
        {"no argument", &kExt6, NoArgument, "", 1},
    };
    for (const HeapCase& c : cases) {
        SCOPED_TRACE(c.what);
        FreshWork();
        for (const char* name : {"sample8.d88", "sample6.d88", "notes.txt", "pipe.d88"}) {
            fs::remove(root.path() / name);
        }
        const std::vector<std::string> args = c.prepare(root.path(), work);
        std::size_t news = 0;
        const testimg::RunResult result = Run(c.flavour->path, args, c.output, &news);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(news, 0u) << result.err;
    }
}

TEST_F(HeapTest, TheLogSeesAProgramThatAllocates) {
    const std::vector<std::string> args = Sample8Image(root.path(), work);
    std::size_t news = 0;
    const testimg::RunResult result =
        Run(ProgramPath("D88_TEST_INFO", D88INFO_PATH), args, "", &news);
    EXPECT_THAT(result.out, ::testing::HasSubstr("directory fits d88ext8")) << result.err;
    EXPECT_GT(news, 0u);
}

}  // namespace
