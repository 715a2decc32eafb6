// The words d88ext --salvage, d88info --salvage and the page give a
// salvaged file's damage, from its map of runs.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "walk/salvage.h"

namespace {

using walk::DamageKind;
using walk::DamageRun;

struct SalvageCase {
    std::int32_t length;
    std::int32_t bytesRead;
    std::vector<DamageRun> runs;
    const char* text;
};

TEST(SalvageTextTest, BytesReadThenZerosThenDoubtful) {
    const SalvageCase cases[] = {
        {2048, 2048, {}, "2048 of 2048 bytes read"},
        {2048, 1536, {{512, 512, DamageKind::Missing, 0}}, "1536 of 2048 bytes read; zeros at 512-1023"},
        // Adjacent zero runs merge, whatever their cause; apart they do not.
        {2048, 1000,
         {{512, 24, DamageKind::Short, 0}, {536, 512, DamageKind::Missing, 0},
          {1536, 512, DamageKind::Missing, 0}},
         "1000 of 2048 bytes read; zeros at 512-1047, 1536-2047"},
        // Doubtful bytes come after the zeros, each with its cause.
        {1536, 1536,
         {{0, 512, DamageKind::BadStatus, 0xB0}, {1024, 512, DamageKind::Deleted, 0}},
         "1536 of 1536 bytes read; doubtful at 0-511 (status 0xB0), 1024-1535 (deleted mark)"},
        {1024, 600,
         {{0, 512, DamageKind::BadStatus, 0x10}, {600, 424, DamageKind::Short, 0}},
         "600 of 1024 bytes read; zeros at 600-1023; doubtful at 0-511 (status 0x10)"},
    };
    for (const SalvageCase& c : cases) {
        auto salvage = std::make_unique<walk::Salvage>();
        salvage->length = c.length;
        salvage->bytesRead = c.bytesRead;
        salvage->anyFound = true;
        salvage->runCount = static_cast<std::int32_t>(c.runs.size());
        for (std::size_t i = 0; i < c.runs.size(); i++) salvage->runs[i] = c.runs[i];
        char text[512];
        walk::DescribeSalvage(*salvage, text, sizeof text);
        EXPECT_EQ(std::string(text), c.text);
    }
}

// A text longer than the room given is cut, never written past it.
TEST(SalvageTextTest, TextIsCutToItsRoom) {
    auto salvage = std::make_unique<walk::Salvage>();
    salvage->length = 2048;
    salvage->bytesRead = 1536;
    salvage->runCount = 1;
    salvage->runs[0] = {512, 512, DamageKind::Missing, 0};
    char text[16];
    std::fill(std::begin(text), std::end(text), '#');
    walk::DescribeSalvage(*salvage, text, 12);
    EXPECT_EQ(std::string(text), std::string("1536 of 204").substr(0, 11));
    EXPECT_EQ(text[12], '#');
}

}  // namespace
