// The entry routine of a mapped PE32+ image: attach and detach, a caller in its place,
// refusals, and frees of pairs the mapper did not make.
#include <gtest/gtest.h>

#include <cstdint>

#include "component/crvcore/pe_image.h"
#include "tests/component/pe_builder.h"
#include "tests/component/pe_image_fixture.h"

namespace {

using namespace pemap;

TEST(PeImage, EntryRoutineRunsAttachAndDetach) {
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    // Measured before mapping, so the growth checked below comes from this image.
    const size_t before = ExecutableAnonymousBytes();
    Mapped m(test::pe::BuildSample(options).bytes);
    ASSERT_NE(m.base, nullptr);
    // The sample's entry routine sits at RVA 0x1000, and the mapper reports it relative to the
    // mapped base.
    EXPECT_EQ(m.entry, m.At(0x1000));
    EXPECT_EQ(log.attaches, 1);
    EXPECT_EQ(log.detaches, 0);
    EXPECT_EQ(log.instance, reinterpret_cast<uintptr_t>(m.base));
    // Attach is reason 1 and its reserved argument is 0.
    EXPECT_EQ(log.reason, 1u);
    EXPECT_EQ(log.reserved, 0u);
    EXPECT_GT(ExecutableAnonymousBytes(), before);

    // The marker is written so that the check after the free shows detach wrote reserved afresh
    // instead of leaving an old value.
    log.reserved = 0xDEADBEEF;
    const uintptr_t base = reinterpret_cast<uintptr_t>(m.base);
    EXPECT_TRUE(m.Free());
    EXPECT_EQ(log.attaches, 1);
    EXPECT_EQ(log.detaches, 1);
    EXPECT_EQ(log.instance, base);
    EXPECT_EQ(log.reason, 0u);
    EXPECT_EQ(log.reserved, 0u);
    // After the free the executable memory is back to its earlier amount.
    EXPECT_EQ(ExecutableAnonymousBytes(), before);
}

// A caller put in place of the direct call gets the routine, the instance and each
// reason, and its answers count as the routine's; without it the routine runs again.
TEST(PeImage, EntryCallerTakesThePlaceOfTheRoutine) {
    struct Call {
        void* routine;
        void* instance;
        uint32_t reason;
    };
    // Static, so the lambda can reach them without captures, which lets it convert to a plain
    // function pointer.
    static std::vector<Call> calls;
    static int32_t answer = 1;
    calls.clear();
    // The destructor clears the caller even when an ASSERT leaves the test early, so later tests
    // call entry routines directly.
    struct Restore {
        ~Restore() { crvcore::SetPeEntryCaller(nullptr); }
    } restore;
    crvcore::SetPeEntryCaller([](void* routine, void* instance, uint32_t reason) -> int32_t {
        calls.push_back({routine, instance, reason});
        return answer;
    });
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    {
        Mapped m(test::pe::BuildSample(options).bytes);
        ASSERT_NE(m.base, nullptr);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].routine, m.entry);
        EXPECT_EQ(calls[0].instance, m.base);
        EXPECT_EQ(calls[0].reason, 1u);
        EXPECT_TRUE(m.Free());
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].reason, 0u);
    }
    // Now the caller answers 0 to attach: the load fails, the caller is called a third time and
    // the image's routine never runs.
    answer = 0;
    const ExactBuffer image(test::pe::BuildSample(options).bytes);
    void* entry = nullptr;
    EXPECT_EQ(crvcore::LoadPeImage(image.data(), image.size(), &entry), nullptr);
    EXPECT_EQ(calls.size(), 3u);
    EXPECT_EQ(log.attaches, 0) << "the image's own routine never ran";

    // With no caller the routine runs itself: attaches reaches 1, while calls stays at 3, the free
    // at scope exit included.
    crvcore::SetPeEntryCaller(nullptr);
    {
        Mapped m(test::pe::BuildSample(options).bytes);
        ASSERT_NE(m.base, nullptr);
        EXPECT_EQ(log.attaches, 1);
    }
    EXPECT_EQ(calls.size(), 3u);
}

TEST(PeImage, RefusedAttachGivesNullAndReleasesTheMemory) {
    EntryLog log;
    log.answer = 0;
    SampleOptions logged;
    logged.entry = EntryCode::kLogged;
    logged.log = &log;
    SampleOptions plain;
    plain.entry = EntryCode::kFalse;
    // The logged routine refuses through log.answer 0 and the plain one through kFalse; only the
    // logged one counts, so attaches ends at 1.
    for (const SampleOptions* options : {&logged, &plain}) {
        const size_t before = ExecutableAnonymousBytes();
        const ExactBuffer image(test::pe::BuildSample(*options).bytes);
        // Preset to 0x1 to show that a failed load leaves entry untouched.
        void* entry = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(crvcore::LoadPeImage(image.data(), image.size(), &entry), nullptr);
        EXPECT_EQ(entry, reinterpret_cast<void*>(0x1));
        EXPECT_EQ(ExecutableAnonymousBytes(), before);
    }
    EXPECT_EQ(log.attaches, 1);
    EXPECT_EQ(log.detaches, 0);
}

TEST(PeImage, RefusedDetachKeepsTheImageUntilALaterFree) {
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    const Sample sample = test::pe::BuildSample(options);
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);
    log.answer = 0;
    // A refused detach returns false and keeps the image mapped, so the reads and lookup below
    // still work.
    EXPECT_FALSE(crvcore::FreePeImage(m.base, m.entry));
    EXPECT_EQ(log.detaches, 1);
    // Still mapped and still searchable.
    EXPECT_EQ(m.Read<uint64_t>(sample.Rva(test::pe::kData) + test::pe::kLogPointer),
              reinterpret_cast<uintptr_t>(&log));
    EXPECT_NE(crvcore::FindPeExport(m.base, "Beta"), nullptr);
    log.answer = 1;
    void* base = m.base;
    // With answer 1 the second free releases the image and detach runs a second time.
    EXPECT_TRUE(m.Free());
    EXPECT_EQ(log.detaches, 2);
    // Released pairs are unknown from then on: nothing is called.
    EXPECT_FALSE(crvcore::FreePeImage(base, m.entry));
    EXPECT_EQ(crvcore::FindPeExport(base, "Beta"), nullptr);
    EXPECT_EQ(log.detaches, 2);
}

TEST(PeImage, FreeRefusesPairsItDidNotMap) {
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    Mapped m(test::pe::BuildSample(options).bytes);
    ASSERT_NE(m.base, nullptr);
    uint8_t local[16] = {};
    EXPECT_FALSE(crvcore::FreePeImage(nullptr, m.entry));
    EXPECT_FALSE(crvcore::FreePeImage(m.base, nullptr));
    // Off by one from the real entry, and local is a stack buffer the mapper never made; none of
    // these frees runs detach.
    EXPECT_FALSE(crvcore::FreePeImage(m.base, static_cast<uint8_t*>(m.entry) + 1));
    EXPECT_FALSE(crvcore::FreePeImage(local, m.entry));
    EXPECT_EQ(log.detaches, 0);
    EXPECT_TRUE(m.Free());
    EXPECT_EQ(log.detaches, 1);
}

}  // namespace
