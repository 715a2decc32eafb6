// The form a full output path reaches the Windows calls in: as it is up to
// 259 units, past that "\\?\" before it (a UNC path as "\\?\UNC\server..."),
// which the system takes at any length but does not normalize: every "/"
// becomes "\".
#include <gtest/gtest.h>

#include "platform/output_name.h"

namespace {

TEST(LongPathForm, LongPathsGetTheFormWindowsTakesAtAnyLength) {
    const std::u16string deep(256, u'a');  // "C:\" + deep + ".d8": 262 units
    const struct {
        std::u16string full;
        std::u16string expected;
    } cases[] = {
        {u"C:\\work\\GAME.d88", u"C:\\work\\GAME.d88"},
        {u"C:\\" + std::u16string(256, u'a'), u"C:\\" + std::u16string(256, u'a')},  // 259 units
        {u"C:\\" + std::u16string(257, u'a'), u"\\\\?\\C:\\" + std::u16string(257, u'a')},  // 260
        {u"C:\\" + deep + u"/x.d88", u"\\\\?\\C:\\" + deep + u"\\x.d88"},
        {u"\\\\server\\share\\" + deep, u"\\\\?\\UNC\\server\\share\\" + deep},
        {u"\\\\?\\C:\\" + deep, u"\\\\?\\C:\\" + deep},
        {u"\\\\.\\C:\\" + deep, u"\\\\.\\C:\\" + deep},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(platform::LongPathFormOf(c.full) == c.expected) << c.full.size();
    }
}

}  // namespace
