// The shared engine image, through the PE32+ format whatever the platform: one image for
// every holder, failed loads, and a detach refused at the last free.
#include <gtest/gtest.h>

#include <cstdint>

#include "component/crvcore/engine_image.h"
#include "component/crvcore/pe_image.h"
#include "tests/component/pe_builder.h"
#include "tests/component/pe_image_fixture.h"

namespace {

using namespace pemap;

// Three loads with different bytes (a logged sample, a default sample, four garbage bytes) all get
// the first base and entry, because only the first load maps; the attach count stays at 1.
TEST(EngineImage, SecondLoadSharesTheFirstAndIgnoresItsImage) {
    ASSERT_EQ(crvcore::EngineImageHolders(), 0);
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    const ExactBuffer image(test::pe::BuildSample(options).bytes);
    const ExactBuffer other(test::pe::BuildSample(SampleOptions{}).bytes);
    const uint8_t garbage[4] = {1, 2, 3, 4};
    void* entry1 = nullptr;
    void* entry2 = nullptr;
    void* entry3 = nullptr;
    void* base1 =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, image.data(), image.size(), &entry1);
    ASSERT_NE(base1, nullptr);
    EXPECT_EQ(crvcore::EngineImageHolders(), 1);
    void* base2 =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, other.data(), other.size(), &entry2);
    void* base3 =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, garbage, sizeof garbage, &entry3);
    EXPECT_EQ(base2, base1);
    EXPECT_EQ(base3, base1);
    EXPECT_EQ(entry2, entry1);
    EXPECT_EQ(entry3, entry1);
    EXPECT_EQ(crvcore::EngineImageHolders(), 3);
    EXPECT_EQ(log.attaches, 1);

    // With 3 holders, two frees of the same pair return false and the count goes 3, 2, 1 without a
    // detach; holders are counted, not pairs, so a pair may be freed more than once.
    EXPECT_FALSE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base1, entry1));
    EXPECT_FALSE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base1, entry1));
    EXPECT_EQ(crvcore::EngineImageHolders(), 1);
    EXPECT_EQ(log.detaches, 0);
    EXPECT_NE(crvcore::FindPeExport(base1, "Alpha"), nullptr);
    // The free at count 1 runs detach once and returns true, and log.instance shows detach got the
    // mapped base.
    EXPECT_TRUE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base1, entry1));
    EXPECT_EQ(crvcore::EngineImageHolders(), 0);
    EXPECT_EQ(log.detaches, 1);
    EXPECT_EQ(log.instance, reinterpret_cast<uintptr_t>(base1));
}

TEST(EngineImage, FreeWithANullHalfDoesNothing) {
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    const ExactBuffer image(test::pe::BuildSample(options).bytes);
    void* entry = nullptr;
    void* base =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, image.data(), image.size(), &entry);
    ASSERT_NE(base, nullptr);
    // Every mix with a null half is refused by both the format-specific and the generic free, and
    // none of them counts as a release, so one holder remains.
    EXPECT_FALSE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base, nullptr));
    EXPECT_FALSE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, nullptr, entry));
    EXPECT_FALSE(crvcore::FreeEngineImage(base, nullptr));
    EXPECT_FALSE(crvcore::FreeEngineImage(nullptr, entry));
    EXPECT_EQ(crvcore::EngineImageHolders(), 1);
    EXPECT_EQ(log.detaches, 0);
    EXPECT_TRUE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base, entry));
    EXPECT_EQ(log.detaches, 1);
}

TEST(EngineImage, FailedLoadsLeaveTheModuleEmpty) {
    void* entry = nullptr;
    // A null buffer of size 0 fails without creating a holder.
    EXPECT_EQ(crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, nullptr, 0, &entry), nullptr);
    SampleOptions refusing;
    // kFalse makes the sample's entry routine refuse attach, so the load gives null and entry
    // stays null.
    refusing.entry = EntryCode::kFalse;
    const ExactBuffer refused(test::pe::BuildSample(refusing).bytes);
    EXPECT_EQ(
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, refused.data(), refused.size(), &entry),
        nullptr);
    EXPECT_EQ(crvcore::EngineImageHolders(), 0);
    EXPECT_EQ(entry, nullptr);

    // The next load maps its own image instead of sharing a failed one.
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    const ExactBuffer image(test::pe::BuildSample(options).bytes);
    void* base =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, image.data(), image.size(), &entry);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(log.attaches, 1);
    EXPECT_EQ(crvcore::EngineImageHolders(), 1);
    EXPECT_TRUE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base, entry));
}

TEST(EngineImage, DetachRefusedAtTheLastFreeForgetsTheImage) {
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    const ExactBuffer image(test::pe::BuildSample(options).bytes);
    void* entry1 = nullptr;
    void* base1 =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, image.data(), image.size(), &entry1);
    ASSERT_NE(base1, nullptr);
    // With answer 0 the logged routine refuses detach: the free returns false, yet the holder
    // count drops to 0, so the shared slot lets go of an image that stays mapped.
    log.answer = 0;
    EXPECT_FALSE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base1, entry1));
    EXPECT_EQ(crvcore::EngineImageHolders(), 0);
    EXPECT_EQ(log.detaches, 1);

    // A new load maps anew: the kept image still occupies its memory.
    log.answer = 1;
    void* entry2 = nullptr;
    void* base2 =
        crvcore::LoadEngineImageAs(crvcore::kPeImageFormat, image.data(), image.size(), &entry2);
    ASSERT_NE(base2, nullptr);
    // The refused image still holds its memory, so the new mapping lands elsewhere and attach runs
    // a second time.
    EXPECT_NE(base2, base1);
    EXPECT_EQ(log.attaches, 2);
    EXPECT_TRUE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base2, entry2));
    EXPECT_EQ(log.detaches, 2);

    // The forgotten pair is released on its own, detach first.
    EXPECT_TRUE(crvcore::FreeEngineImageAs(crvcore::kPeImageFormat, base1, entry1));
    // Three detaches: the refused one, the one for base2, and this one.
    EXPECT_EQ(log.detaches, 3);
    EXPECT_EQ(log.instance, reinterpret_cast<uintptr_t>(base1));
}

}  // namespace
