// How a failure travels from the platform layer to a program: the forms a
// reason takes, and what the platform calls give for the inputs a user can
// hand them by mistake or on purpose (a missing file, a folder, a FIFO, a
// file over the limit). The programs print Reason() after the name; the
// extractors, which allocate nothing, print Text() and strerror(error()).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/folders.h"
#include "platform/input_file.h"
#include "platform/messages.h"
#include "platform/status.h"
#include "temp_dir.h"

namespace {

using platform::Status;

struct ReasonCase {
    const char* what;
    Status status;
    Status::Kind kind;
    int error;
    std::string reason;
};

// Each row pairs a Status with the kind, error number and Reason() it must give. A zero error
// marks the forms that carry words without a system error, and only success has an empty reason.
TEST(Status, EachFormSaysItsReasonOnOneLine) {
    const ReasonCase cases[] = {
        {"success", Status(), Status::Kind::Ok, 0, ""},
        {"a system error alone", Status::SystemError(ENOENT), Status::Kind::Failed, ENOENT,
         "No such file or directory"},
        {"a system error at a step", Status::SystemError(EACCES, "cannot create the file"),
         Status::Kind::Failed, EACCES, "cannot create the file: Permission denied"},
        {"fixed words", Status::Fixed("not a D88 image"), Status::Kind::Failed, 0,
         "not a D88 image"},
        {"words of its own", Status::Because("larger than 10 bytes"), Status::Kind::Failed, 0,
         "larger than 10 bytes"},
        {"a name reaching a file being read", Status::Protected(), Status::Kind::Protected, 0,
         "is a file being read"},
        {"what cannot be read by position", Status::Unpositionable("cannot be read by position"),
         Status::Kind::Unpositionable, 0, "cannot be read by position"},
    };
    // SCOPED_TRACE names the row in any failure, so one broken form is told apart from the others
    // sharing this loop.
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.what);
        // ok() must agree with the kind, so it is true only for Kind::Ok and false even for
        // Protected and Unpositionable.
        EXPECT_EQ(c.status.ok(), c.kind == Status::Kind::Ok);
        EXPECT_EQ(c.status.kind(), c.kind);
        EXPECT_EQ(c.status.error(), c.error);
        EXPECT_EQ(c.status.Reason(), c.reason);
    }
}

TEST(Status, TheExtractorsFormIsTheSameReasonWithoutAllocating) {
    // The extractors print "STEP: strerror(error())" from the fixed parts.
    const Status failed = Status::SystemError(ENOSPC, "cannot write the file");
    // Reason() for a system error at a step is the step's words, then ": ", then strerror of the
    // stored error. This check rebuilds that from Text() and error() alone, so the two forms
    // cannot drift apart.
    EXPECT_EQ(std::string(failed.Text()) + ": " + std::strerror(failed.error()), failed.Reason());
}

class PlatformCalls : public ::testing::Test {
protected:
    // Fills a file in the temporary folder with size bytes of 'x'. The stream closes when the
    // function returns, so the whole file is on disk before a test reads it.
    void Write(const std::string& name, std::size_t size) {
        std::ofstream out(temp.File(name), std::ios::binary);
        out << std::string(size, 'x');
    }
    // Each test gets a fresh fixture and so its own folder, and names chosen in one test cannot
    // clash with another's.
    testimg::TempDir temp;
};

TEST_F(PlatformCalls, AMissingFileIsTheSystemsNoSuchFile) {
    const std::string missing = temp.File("missing.d88");
    EXPECT_EQ(platform::IsPlainFile(missing).Reason(), "No such file or directory");
    std::FILE* file = nullptr;
    // file starts null so the check below shows that a failed open leaves no stream behind.
    const Status opened = platform::OpenForReading(missing.c_str(), &file);
    EXPECT_EQ(opened.error(), ENOENT);
    EXPECT_EQ(file, nullptr);
    platform::Folder folder;
    EXPECT_EQ(platform::OpenUserFolder(missing, &folder).error(), ENOENT);
}

TEST_F(PlatformCalls, AFolderIsNotAnImage) {
    std::FILE* file = nullptr;
    // The folder itself is the name. It fails as a plain Failed with EISDIR, not as
    // Unpositionable, which is kept for the FIFO below.
    const Status opened = platform::OpenForReading(temp.path().string().c_str(), &file);
    EXPECT_EQ(opened.kind(), Status::Kind::Failed);
    EXPECT_EQ(opened.error(), EISDIR);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(platform::IsPlainFile(temp.path().string()).Reason(),
              "not a file (a FIFO, a device or a folder)");
}

TEST_F(PlatformCalls, AFifoIsRefusedAtOnceWithoutWaitingForAWriter) {
    const std::string fifo = temp.File("pipe.d88");
    // No process ever writes to this FIFO, so any call that opened it and waited for a writer
    // would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::FILE* file = nullptr;
    const Status opened = platform::OpenForReading(fifo.c_str(), &file);
    EXPECT_EQ(opened.kind(), Status::Kind::Unpositionable);
    EXPECT_STREQ(opened.Text(), platform::kUnpositionable);
    EXPECT_EQ(file, nullptr);
    // fd starts at -1 so the last check shows the refusal hands back no descriptor.
    int fd = -1;
    const Status archive = platform::OpenArchiveDescriptor(fifo, &fd);
    EXPECT_EQ(archive.kind(), Status::Kind::Unpositionable);
    EXPECT_STREQ(archive.Text(), platform::kUnpositionableArchive);
    EXPECT_EQ(fd, -1);
    EXPECT_FALSE(platform::IsPlainFile(fifo).ok());
}

TEST_F(PlatformCalls, AFileIsReadWholeUpToTheLimitAndRefusedPastIt) {
    Write("ten.bin", 10);
    std::vector<std::uint8_t> bytes;
    // A file exactly at the limit is read whole, so the limit is inclusive.
    ASSERT_TRUE(platform::ReadPlainFile(temp.File("ten.bin"), 10, &bytes).ok());
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(10, 'x'));
    // Emptied so the failed read below starts from no bytes.
    bytes.clear();
    // One byte over the limit is refused, and the reason names the limit that was given, 9, not
    // the file's size.
    const Status over = platform::ReadPlainFile(temp.File("ten.bin"), 9, &bytes);
    EXPECT_EQ(over.Reason(), "larger than 9 bytes");
}

TEST_F(PlatformCalls, ANewFolderTakesTheFirstFreeNumberAndAnUnnumberedOneNeverReusesAName) {
    platform::Folder parent;
    ASSERT_TRUE(platform::OpenUserFolder(temp.path().string(), &parent).ok());
    platform::Folder first;
    platform::Folder second;
    // With numbering on, the second request for GAME finds that name taken and gets "GAME (2)".
    ASSERT_TRUE(platform::MakeNewFolder(parent, "GAME", true, &first).ok());
    ASSERT_TRUE(platform::MakeNewFolder(parent, "GAME", true, &second).ok());
    EXPECT_EQ(first.name, "GAME");
    EXPECT_EQ(second.name, "GAME (2)");
    platform::Folder again;
    // With numbering off, a taken name fails with the system's EEXIST instead of being renamed.
    EXPECT_EQ(platform::MakeNewFolder(parent, "GAME", false, &again).error(), EEXIST);
    // Every folder opened here is closed, the two new ones before the parent they were made in.
    platform::CloseFolder(&first);
    platform::CloseFolder(&second);
    platform::CloseFolder(&parent);
}

}  // namespace
