// The collection core's rules on their own: which layout a directory fits,
// and the line that sums an image up. The end-to-end suites show them in
// d88info's report, d88ext's lines and the page; here each case of the rule
// stands alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collect/fit.h"
#include "collect/image_job.h"

namespace {

using collect::DiskKind;
using collect::FitVerdict;
using collect::LayoutEvidence;

// The whole 2,560-byte directory area read.
constexpr std::int32_t kWholeArea = 2560;

// entries, unreadable names, skipped, first sector found, found whole
constexpr LayoutEvidence kNone{0, 0, 0, 0, 0};
constexpr LayoutEvidence kThreeFiles{3, 0, 0, 3, 3};
constexpr LayoutEvidence kTwoFiles{2, 0, 0, 2, 2};
constexpr LayoutEvidence kGarbage{40, 38, 0, 2, 0};

struct FitCase {
    const char* what;
    std::int32_t bytesRead;
    LayoutEvidence ext8;
    LayoutEvidence ext6;
    FitVerdict verdict;
};

const FitCase kFitCases[] = {
    {"an empty directory fits either", kWholeArea, kNone, kNone, FitVerdict::Either},
    {"only 11-byte entries read well", kWholeArea, kThreeFiles, kGarbage, FitVerdict::Ext8},
    {"only 9-byte entries read well", kWholeArea, kGarbage, kThreeFiles, FitVerdict::Ext6},
    {"both read well, 11-byte entries find more", kWholeArea, kThreeFiles, kTwoFiles,
     FitVerdict::Ext8},
    {"both read well, 9-byte entries find more", kWholeArea, kTwoFiles, kThreeFiles,
     FitVerdict::Ext6},
    {"both read well and find as much", kWholeArea, kThreeFiles, kThreeFiles,
     FitVerdict::Either},
    {"skipped entries count as found", kWholeArea, LayoutEvidence{2, 0, 2, 0, 0}, kNone,
     FitVerdict::Ext8},
    {"half the names unreadable still reads well", kWholeArea, LayoutEvidence{4, 2, 0, 1, 1},
     kGarbage, FitVerdict::Ext8},
    {"more than half unreadable does not", kWholeArea, LayoutEvidence{5, 3, 0, 2, 2}, kGarbage,
     FitVerdict::Neither},
    {"names readable but no data found anywhere", kWholeArea, LayoutEvidence{3, 0, 0, 0, 0},
     LayoutEvidence{4, 0, 0, 0, 0}, FitVerdict::Neither},
    {"a directory area not read at all", 0, kNone, kNone, FitVerdict::Neither},
    {"fewer bytes than one 9-byte entry", 9, kThreeFiles, kNone, FitVerdict::Neither},
    {"one 9-byte entry's bytes are enough to judge", 10, kNone, LayoutEvidence{1, 0, 0, 1, 1},
     FitVerdict::Ext6},
};

TEST(FitTest, VerdictFollowsTheScoringRule) {
    for (const FitCase& c : kFitCases) {
        EXPECT_EQ(collect::FitName(collect::JudgeFit(c.bytesRead, c.ext8, c.ext6)),
                  std::string(collect::FitName(c.verdict)))
            << c.what;
    }
}

collect::ImageRead Read(std::int32_t files, std::int32_t warnings, std::vector<DiskKind> kinds) {
    collect::ImageRead read;
    read.walk.disks = static_cast<std::int32_t>(kinds.size());
    read.walk.filesWritten = files;
    read.walk.warnings = warnings;
    read.kinds = std::move(kinds);
    return read;
}

struct SummaryCase {
    const char* renamed;
    collect::ImageRead read;
    const char* line;
};

TEST(SummaryTest, LineSaysDisksFilesAndWarnings) {
    const SummaryCase cases[] = {
        {"", Read(1, 0, {DiskKind::Ext8}), "a.d88: 1 disk (d88ext8), 1 file written, 0 warnings"},
        {"", Read(0, 1, {DiskKind::Skipped}), "a.d88: 1 disk (skipped), 0 files written, 1 warning"},
        {"a (2)", Read(5, 2, {DiskKind::Ext6, DiskKind::Ext8}),
         "a.d88 -> a (2): 2 disks (d88ext6, d88ext8), 5 files written, 2 warnings"},
        // Up to four disks, each in order; past four, how many of each.
        {"", Read(3, 0, {DiskKind::NotRead, DiskKind::Ext6, DiskKind::Skipped, DiskKind::Ext8}),
         "a.d88: 4 disks (not read, d88ext6, skipped, d88ext8), 3 files written, 0 warnings"},
        {"",
         Read(9, 0, {DiskKind::Skipped, DiskKind::Ext8, DiskKind::Ext6, DiskKind::Ext8,
                     DiskKind::Ext8}),
         "a.d88: 5 disks (3 d88ext8, 1 d88ext6, 1 skipped), 9 files written, 0 warnings"},
        // A folder name from outside is printed with its control bytes shown.
        {"a\x1b[2J", Read(0, 0, {DiskKind::Ext8}),
         "a.d88 -> a\\x1B[2J: 1 disk (d88ext8), 0 files written, 0 warnings"},
    };
    for (const SummaryCase& c : cases) {
        EXPECT_EQ(collect::SummaryLine("a.d88", c.renamed, c.read), c.line);
    }
    EXPECT_EQ(collect::NotReadLine("b.d88"), "b.d88: not read");
    // The page groups the digits, d88ext does not.
    const collect::ImageRead large = Read(14848, 1000, std::vector<DiskKind>(64, DiskKind::Ext8));
    EXPECT_EQ(collect::SummaryLine("l.d88", "", large),
              "l.d88: 64 disks (64 d88ext8), 14848 files written, 1000 warnings");
    EXPECT_EQ(collect::SummaryLine("l.d88", "", large, true),
              "l.d88: 64 disks (64 d88ext8), 14,848 files written, 1,000 warnings");
    EXPECT_EQ(collect::Plural(1234567, "byte", "bytes", true), "1,234,567 bytes");
    EXPECT_EQ(collect::Plural(999, "byte", "bytes", true), "999 bytes");
}

TEST(SummaryTest, LastLineCountsEveryLoss) {
    collect::Losses none;
    EXPECT_EQ(collect::LossLine(none), "");
    // Standard output's failure has a line of its own: alone, no more.
    none.outputFailed = true;
    EXPECT_EQ(collect::LossLine(none), "");
    collect::Losses one;
    one.filesNotWritten = 1;
    EXPECT_EQ(collect::LossLine(one), "d88ext: 1 file could not be written");
    collect::Losses all;
    all.foldersNotSearched = 2;
    all.archivesNotRead = 1;
    all.imagesNotRead = 3;
    all.disksNotRead = 1;
    all.filesNotWritten = 4;
    all.imagesWithDisksLeftOut = 2;
    all.outputFailed = true;
    EXPECT_EQ(collect::LossLine(all),
              "d88ext: 2 folders could not be searched, 1 archive could not be read, 3 images "
              "could not be read, 1 disk could not be read, 4 files could not be written, 2 "
              "images have disks past the 64th (not read), standard output could not be written");
    collect::Losses leftOut;
    leftOut.imagesWithDisksLeftOut = 1;
    EXPECT_EQ(collect::LossLine(leftOut), "d88ext: 1 image has disks past the 64th (not read)");
    // Nothing given was an image: that alone is the line (the archives
    // that held none are said on lines of their own).
    collect::Losses nothing = all;
    nothing.noImage = true;
    EXPECT_EQ(collect::LossLine(nothing), "d88ext: no image to read");
}

}  // namespace
