// The frames between d88ext and its workers: a result and a job go through
// a pipe and come back field for field; a frame cut short is told from a
// whole one at every length; bytes that no frame can be are refused.
#include <gtest/gtest.h>

#include <string>

#include "framing.h"

namespace {

using batch::FrameState;

batch::Outcome SampleOutcome() {
    batch::Outcome o;
    // Texts that hold what a naive parser trips on: line feeds, digits
    // after a line feed, a zero byte.
    o.out = "a.d88 -> a (2): 1 disk (d88ext8), 3 files written, 0 warnings\n12\n";
    o.err = std::string("d88ext: a.d88: FILE\0X: short\n", 30);
    o.filesWritten = 3;
    o.notWritten = 2147483647;
    o.disksNotRead = 0;
    o.notRead = false;
    o.disksLeftOut = true;
    return o;
}

batch::WorkerJob SampleJob() {
    batch::WorkerJob w;
    w.job.display = "pack.zip/ソフト.d88";
    w.job.path = "C:\\disks\\pack.zip";
    w.job.inArchive = true;
    w.folder.path = "out/pack/ソフト";
    w.folder.name = "ソフト";
    w.renamed = "pack/ソフト (2)";
    w.options.layout = batch::LayoutChoice::Fixed9;
    w.options.verbose = true;
    w.options.listingToTerminal = false;
    w.options.salvage = true;
    w.member = {0x00, 0x0A, '7', '\n', 0xFF};
    return w;
}

TEST(FramingTest, ResultComesBackFieldForField) {
    const batch::Outcome sent = SampleOutcome();
    const std::string frame = batch::FrameOutcome(sent);
    batch::Outcome got;
    std::size_t used = 0;
    ASSERT_EQ(batch::UnframeOutcome(frame, &got, &used), FrameState::Whole);
    EXPECT_EQ(used, frame.size());
    EXPECT_EQ(got.out, sent.out);
    EXPECT_EQ(got.err, sent.err);
    EXPECT_EQ(got.filesWritten, 3);
    EXPECT_EQ(got.notWritten, 2147483647);
    EXPECT_EQ(got.disksNotRead, 0);
    EXPECT_FALSE(got.notRead);
    EXPECT_TRUE(got.disksLeftOut);
}

TEST(FramingTest, JobComesBackFieldForField) {
    const batch::WorkerJob sent = SampleJob();
    // What follows a frame is not part of it.
    const std::string frame = batch::FrameJob(sent) + "9\nnext";
    batch::WorkerJob got;
    std::size_t used = 0;
    ASSERT_EQ(batch::UnframeJob(frame, &got, &used), FrameState::Whole);
    EXPECT_EQ(used, frame.size() - 6);
    EXPECT_EQ(got.job.display, sent.job.display);
    EXPECT_EQ(got.job.path, sent.job.path);
    EXPECT_TRUE(got.job.inArchive);
    EXPECT_EQ(got.folder.path, sent.folder.path);
    EXPECT_EQ(got.folder.name, sent.folder.name);
    EXPECT_EQ(got.renamed, sent.renamed);
    EXPECT_EQ(got.options.layout, batch::LayoutChoice::Fixed9);
    EXPECT_TRUE(got.options.verbose);
    EXPECT_FALSE(got.options.listingToTerminal);
    EXPECT_TRUE(got.options.salvage);
    EXPECT_EQ(got.member, sent.member);
}

// Every cut of a frame, at every byte, is short: never whole, never bad.
TEST(FramingTest, FrameCutShortIsShortAtEveryLength) {
    const std::string result = batch::FrameOutcome(SampleOutcome());
    for (std::size_t n = 0; n < result.size(); n++) {
        batch::Outcome o;
        std::size_t used = 0;
        EXPECT_EQ(batch::UnframeOutcome(result.substr(0, n), &o, &used), FrameState::Short) << n;
    }
    const std::string job = batch::FrameJob(SampleJob());
    for (std::size_t n = 0; n < job.size(); n++) {
        batch::WorkerJob w;
        std::size_t used = 0;
        EXPECT_EQ(batch::UnframeJob(job.substr(0, n), &w, &used), FrameState::Short) << n;
    }
}

// A field as frames carry it: its length, a line feed, its bytes.
std::string Field(const std::string& bytes) { return std::to_string(bytes.size()) + "\n" + bytes; }

TEST(FramingTest, BytesNoFrameCanBeAreBad) {
    // Two flags and three counts, then the two texts.
    const std::string counts = Field("0") + Field("0") + Field("1") + Field("0") + Field("0");
    const std::string texts = Field("") + Field("");
    ASSERT_EQ([&] {
        batch::Outcome o;
        std::size_t used = 0;
        return batch::UnframeOutcome(counts + texts, &o, &used);
    }(), FrameState::Whole);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a length past any field", counts + "1073741825\n"},
        {"a length of more digits than any", counts + "00000000001\n"},
        {"a length that is no number", counts + "x\n"},
        {"a length with a sign", counts + "-1\n"},
        {"an empty length", counts + "\n"},
        {"a count that is no number", Field("0") + Field("0") + Field("-5") + Field("0") +
                                          Field("0") + texts},
        {"a count past an int", Field("0") + Field("0") + Field("2147483648") + Field("0") +
                                    Field("0") + texts},
        {"an empty count", Field("0") + Field("0") + Field("") + Field("0") + Field("0") + texts},
        {"a flag that is neither 0 nor 1", Field("2") + Field("0") + Field("1") + Field("0") +
                                               Field("0") + texts},
    };
    for (const auto& c : cases) {
        batch::Outcome o;
        std::size_t used = 0;
        EXPECT_EQ(batch::UnframeOutcome(c.bytes, &o, &used), FrameState::Bad) << c.what;
    }
    // A job asking for a layout d88ext does not have.
    batch::WorkerJob job = SampleJob();
    job.options.layout = batch::LayoutChoice::Skip;
    batch::WorkerJob w;
    std::size_t used = 0;
    EXPECT_EQ(batch::UnframeJob(batch::FrameJob(job), &w, &used), FrameState::Bad);
}

}  // namespace
