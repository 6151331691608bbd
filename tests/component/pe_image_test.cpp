// The PE32+ mapper, on images assembled byte by byte: what lands where, relocations,
// imports and exports.
#include <gtest/gtest.h>

#include <cstdint>

#include "component/crvcore/engine_image.h"
#include "component/crvcore/pe_image.h"
#include "platform/module.h"
#include "tests/component/pe_builder.h"
#include "tests/component/pe_image_fixture.h"

namespace {

using namespace pemap;

// The loader lock the mapper takes around entry routines, for every test of this program.
class LoaderLock : public ::testing::Environment {
  public:
    void SetUp() override { crvcore::CreateLoaderLock(); }
    void TearDown() override { crvcore::DestroyLoaderLock(); }
};
// The mapper takes the loader lock around entry routines, so the lock must exist before any test
// maps an image and is destroyed after the last.
[[maybe_unused]] const auto* const kLoaderLock =
    ::testing::AddGlobalTestEnvironment(new LoaderLock);

TEST(PeImage, CopiesHeadersAndRawDataAndZeroFillsTheRest) {
    SampleOptions options;
    options.reloc = false;  // nothing in the mapping differs from the file
    // No imports, so no slot in the mapping is rewritten and every byte can be compared with the
    // file.
    options.imports.clear();
    const Sample sample = test::pe::BuildSample(options);
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);

    const uint32_t headers = sample.builder.SizeOfHeaders();
    // The headers are copied verbatim up to SizeOfHeaders.
    EXPECT_EQ(std::memcmp(m.At(0), sample.bytes.data(), headers), 0);
    struct Range {
        uint32_t from;
        uint32_t to;
    };
    // The gap from the end of the headers to the first section must be zero, and so must each
    // section's tail from the end of its raw data to the next section or to SizeOfImage.
    std::vector<Range> zeros = {{headers, sample.Rva(0)}};
    for (size_t i = 0; i < sample.builder.sectionCount(); ++i) {
        SCOPED_TRACE(sample.builder.section(i).name);
        const uint32_t rva = sample.Rva(i);
        // SizeOfRawData sits 16 bytes into a section header.
        const uint32_t raw = Get<uint32_t>(sample.bytes, sample.SectionHeader(i) + 16);
        EXPECT_EQ(std::memcmp(m.At(rva), sample.bytes.data() + sample.RawOffset(i), raw), 0);
        const uint32_t next =
            i + 1 < sample.builder.sectionCount() ? sample.Rva(i + 1) : sample.sizeOfImage;
        zeros.push_back({rva + raw, next});
    }
    for (const Range& r : zeros) {
        // Checked byte by byte; the ASSERT stops at the first nonzero byte and prints its RVA in
        // hex.
        for (uint32_t at = r.from; at < r.to; ++at) {
            ASSERT_EQ(m.At(at)[0], 0) << "at RVA " << std::hex << at;
        }
    }
}

TEST(PeImage, RelocationsAddTheDistanceFromImageBase) {
    // The bases run from low addresses to near the top of the 64-bit space, so the delta wraps
    // modulo 2^64: mapped at 0x7F0000000000 with imageBase 0xFFFFFFFFFFFF0000, the delta is
    // 0x7F0000010000.
    const uint64_t imageBases[] = {0x180000000, 0x10000, 0x7FFF00000000, 0xFFFF800000000000,
                                   0xFFFFFFFFFFFF0000};
    for (uint64_t imageBase : imageBases) {
        SCOPED_TRACE(imageBase);
        SampleOptions options;
        options.imageBase = imageBase;
        const Sample sample = test::pe::BuildSample(options);
        Mapped m(sample.bytes);
        ASSERT_NE(m.base, nullptr);
        const uint64_t delta = reinterpret_cast<uintptr_t>(m.base) - imageBase;
        // A HIGHLOW entry patches 32 bits, so its expected value adds only the low halves,
        // wrapping at 2^32.
        const uint32_t delta32 = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m.base)) -
                                 static_cast<uint32_t>(imageBase);
        const uint32_t data = sample.Rva(test::pe::kData);
        EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kDir64),
                  imageBase + test::pe::kDir64Value + delta);
        EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kDir64Unaligned),
                  imageBase + test::pe::kDir64UnalignedValue + delta);
        EXPECT_EQ(m.Read<uint32_t>(data + test::pe::kHighLow),
                  static_cast<uint32_t>(static_cast<uint32_t>(imageBase) + test::pe::kHighLowValue +
                                        delta32));
        // Type 4 is not applied, nor is a block behind a zero block.
        EXPECT_EQ(m.Read<uint32_t>(data + test::pe::kHighAdj), test::pe::kHighAdjValue);
        EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kAfterZeroBlock),
                  imageBase + test::pe::kAfterZeroBlock);
        // The second block lies beyond the relocation directory's size: the walk goes by
        // the section's raw data, and patches the zero-filled part of .data.
        EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kZeroFilled), delta);
    }
}

TEST(PeImage, WithoutRelocSectionNothingIsPatched) {
    SampleOptions options;
    options.reloc = false;
    const Sample sample = test::pe::BuildSample(options);
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);
    // If the image landed at its preferred base, unpatched and patched values would match and the
    // test would prove nothing.
    ASSERT_NE(reinterpret_cast<uintptr_t>(m.base), options.imageBase);
    const uint32_t data = sample.Rva(test::pe::kData);
    EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kDir64), options.imageBase + test::pe::kDir64Value);
    EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kDir64Unaligned),
              options.imageBase + test::pe::kDir64UnalignedValue);
    EXPECT_EQ(m.Read<uint32_t>(data + test::pe::kHighLow),
              static_cast<uint32_t>(options.imageBase) + test::pe::kHighLowValue);
    // Without relocations the zero-filled slot keeps its 0.
    EXPECT_EQ(m.Read<uint64_t>(data + test::pe::kZeroFilled), 0u);
}

TEST(PeImage, ImportsAreBoundByNameAndByOrdinal) {
    const Sample sample = test::pe::BuildSample(SampleOptions{});
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);
    void* ws2 = plat::LoadLibraryA("ws2_32.dll");
    void* libc = plat::GetModuleHandleA(test::pe::kLoadedModule);
    ASSERT_NE(ws2, nullptr);
    ASSERT_NE(libc, nullptr);
    struct Case {
        const char* what;
        size_t module;
        size_t function;
        void* expected;
        bool resolves;
    };
    const Case cases[] = {
        {"by name", 0, 0, plat::GetProcAddress(ws2, "getaddrinfo"), true},
        {"by ordinal 51", 0, 1, plat::GetProcAddress(ws2, "gethostbyaddr"), true},
        {"missing name", 0, 2, nullptr, false},
        {"missing ordinal", 0, 3, nullptr, false},
        {"module named without extension", 1, 0, plat::GetProcAddress(ws2, "freeaddrinfo"), true},
        {"module already loaded", 2, 0, plat::GetProcAddress(libc, test::pe::kLoadedFunction),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Checks the table itself: expected is null exactly when the case should not resolve.
        EXPECT_EQ(c.expected != nullptr, c.resolves);
        const uint32_t slot = sample.imports.slots.at(c.module).at(c.function);
        // The slot held the lookup entry before; now it holds the function or null.
        EXPECT_NE(Get<uint64_t>(sample.bytes, sample.FileOffset(slot)), 0u);
        EXPECT_EQ(Slot(m, slot), c.expected);
    }
}

TEST(PeImage, ImportedModuleNotYetLoadedIsLoaded) {
    const char* const module = test::pe::kUnloadedModule;
    // The module must not be loaded beforehand, or finding it afterwards would not show that the
    // mapper loaded it.
    ASSERT_EQ(plat::GetModuleHandleA(module), nullptr);
    SampleOptions options;
    options.imports = {{module, {{test::pe::kUnloadedFunction, 0, 0}}}};
    const Sample sample = test::pe::BuildSample(options);
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);
    void* loaded = plat::GetModuleHandleA(module);
    ASSERT_NE(loaded, nullptr);
    void* expected = plat::GetProcAddress(loaded, test::pe::kUnloadedFunction);
    EXPECT_NE(expected, nullptr);
    EXPECT_EQ(Slot(m, sample.imports.slots.at(0).at(0)), expected);
}

TEST(PeImage, ExportsAreFoundByExactNameAndTheLastDuplicateWins) {
    const Sample sample = test::pe::BuildSample(SampleOptions{});
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);
    auto* base = static_cast<uint8_t*>(m.base);
    const uint32_t text = sample.Rva(test::pe::kText);
    struct Case {
        const char* name;
        void* expected;
    };
    const Case cases[] = {
        {"Alpha", base + text + 0x20},  // listed twice: the second entry
        {"Beta", base + text + 0x10},  {"alpha", nullptr}, {"Alph", nullptr},
        {"Alphas", nullptr},           {"Gamma", nullptr}, {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(crvcore::FindPeExport(m.base, c.name), c.expected);
    }
    // A null name or a null base gives null.
    EXPECT_EQ(crvcore::FindPeExport(m.base, nullptr), nullptr);
    EXPECT_EQ(crvcore::FindPeExport(nullptr, "Alpha"), nullptr);
    // A base the mapper did not return is not read at all.
    std::vector<uint8_t> copy(sample.bytes);
    // The copy holds the same export table but is no base the mapper returned, so a null here
    // shows lookup checks the base first.
    EXPECT_EQ(crvcore::FindPeExport(copy.data(), "Alpha"), nullptr);
}

TEST(PeImage, ExportOrdinalIsAnUnsigned16BitIndex) {
    SampleOptions options;
    options.imports.clear();
    // 0x8001 functions make index 0x8000 exist; read as a signed 16-bit value it would be -32768,
    // so "High" finds offset 0x30 only if the ordinal is unsigned.
    options.functions.assign(0x8001, 0x10);
    options.functions[0x8000] = 0x30;
    options.functions[0] = 0x40;
    options.names = {{"High", 0x8000}, {"Low", 0}};
    const Sample sample = test::pe::BuildSample(options);
    Mapped m(sample.bytes);
    ASSERT_NE(m.base, nullptr);
    auto* base = static_cast<uint8_t*>(m.base);
    const uint32_t text = sample.Rva(test::pe::kText);
    EXPECT_EQ(crvcore::FindPeExport(m.base, "High"), base + text + 0x30);
    EXPECT_EQ(crvcore::FindPeExport(m.base, "Low"), base + text + 0x40);
}

}  // namespace
