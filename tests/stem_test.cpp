// The folder names d88ext and the page make of image and archive names,
// without touching any file.
#include <gtest/gtest.h>

#include <string>

#include "diskfs/stem.h"

namespace {

struct StemCase {
    const char* file;
    bool windows;
    const char* stem;
};

TEST(StemTest, FolderNameFromFileName) {
    const StemCase cases[] = {
        {"game.d88", false, "game"},
        {"game", false, "game"},
        {"a.b.d88", false, "a.b"},
        // A compressed tar is named for both steps, in any letter case.
        {"set.tar.gz", false, "set"},
        {"set.TAR.BZ2", false, "set"},
        {"set.tar.xz", false, "set"},
        {"set.tgz", false, "set"},
        {"set.gz", false, "set"},
        {".tar.gz", false, "_"},
        // A leading dot would hide the folder; nothing left is "_".
        {".hidden.d88", false, "_hidden"},
        {".d88", false, "_"},
        {"", false, "_"},
        {"a/b.d88", false, "a_b"},
        // Bytes a POSIX name holds are kept there, not on Windows.
        {"a:b?.d88", false, "a:b?"},
        {"a:b?.d88", true, "a_b_"},
        {"a\x01" "b.d88", true, "a_b"},
        {"CON.d88", true, "_CON"},
        {"CON.d88", false, "CON"},
        // Windows drops a name's trailing dots and spaces.
        {"disk..d88", true, "disk_"},
        {"disk .d88", true, "disk_"},
        {"disk .d88", false, "disk "},
    };
    for (const StemCase& c : cases) {
        EXPECT_EQ(diskfs::Stem(c.file, c.windows), c.stem) << c.file << (c.windows ? " (Windows)" : "");
    }
}

TEST(StemTest, LaterImagesOfOneStemAreNumbered) {
    diskfs::StemSet posix(false);
    EXPECT_EQ(posix.Take("game"), "game");
    EXPECT_EQ(posix.Take("game"), "game (2)");
    EXPECT_EQ(posix.Take("GAME"), "GAME");
    EXPECT_EQ(posix.Take("game"), "game (3)");
    // A stem that is a numbered name already takes the next free one.
    EXPECT_EQ(posix.Take("game (2)"), "game (2) (2)");
    // On Windows names that differ in letter case alone are one name.
    diskfs::StemSet windows(true);
    EXPECT_EQ(windows.Take("game"), "game");
    EXPECT_EQ(windows.Take("GAME"), "GAME (2)");
    EXPECT_EQ(windows.Take("Game (2)"), "Game (2) (2)");
}

}  // namespace
