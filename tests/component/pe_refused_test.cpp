// PE32+ images that point outside themselves or end too early are refused; edge cases that
// are still sound load.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/crvcore/pe_format.h"
#include "component/crvcore/pe_image.h"
#include "tests/component/pe_builder.h"
#include "tests/component/pe_image_fixture.h"

namespace {

using namespace pemap;

// One corruption of a freshly built sample: name labels the failure through SCOPED_TRACE, change
// edits the sample's bytes in place, and loads says whether LoadPeImage must return a base (true)
// or null (false).
struct Variant {
    const char* name;
    std::function<void(Sample&)> change;
    bool loads;
};

// Each data directory entry is 8 bytes, an RVA then a size, so entry index starts 8 * index into
// the directory array; only the RVA is rewritten and the size stays as built.
void SetDirectory(Sample& s, int index, uint32_t rva) {
    s.Set<uint32_t>(test::pe::kOptionalHeader + test::pe::kOptDirectories + 8 * index, rva);
}

// field is a byte offset inside the section header, such as kSecPointerToRawData, added to that
// header's file offset.
void SetSectionField(Sample& s, size_t section, size_t field, uint32_t value) {
    s.Set<uint32_t>(s.SectionHeader(section) + field, value);
}

// s.blocks holds offsets relative to .reloc's raw data, so the section's raw file offset is added
// to reach the block in the file.
size_t BlockOffset(const Sample& s, int block) {
    return s.RawOffset(test::pe::kReloc) + s.blocks[block];
}

// Replaces block 0 by one entry of type at target, the rest of its entries padding.
void OnlyRelocation(Sample& s, unsigned type, uint32_t target) {
    // The block's page RVA is target with its low 12 bits cleared, and the entry carries the rest;
    // for example, target 0x3FF8 gives page 0x3000, and the entry keeps offset 0xFF8 with type.
    const size_t block = BlockOffset(s, 0);
    s.Set<uint32_t>(block, target & ~0xFFFu);
    // Entries start after the 8-byte block header of page RVA and SizeOfBlock; SizeOfBlock is left
    // as built, so the walk still covers the zeroed entries written next.
    s.Set<uint16_t>(block + 8, test::pe::RelocBuilder::Entry(type, target));
    for (size_t e = 1; e < 6; ++e)
        s.Set<uint16_t>(block + 8 + 2 * e, 0);
}

// descriptorOffsets are relative to the start of the descriptor table, not to the file; at()
// throws std::out_of_range for a module index the sample does not have.
size_t DescriptorOffset(const Sample& s, size_t module) {
    return s.FileOffset(s.imports.descriptors) + s.imports.descriptorOffsets.at(module);
}

// lookupOffsets are also measured from the descriptor table's start, one per imported function of
// each module.
size_t LookupOffset(const Sample& s, size_t module, size_t function) {
    return s.FileOffset(s.imports.descriptors) + s.imports.lookupOffsets.at(module).at(function);
}

// field is a byte offset inside the export directory: 20 NumberOfFunctions, 24 NumberOfNames, 28
// AddressOfFunctions, 32 AddressOfNames, 36 AddressOfNameOrdinals.
size_t ExportField(const Sample& s, size_t field) {
    return s.FileOffset(s.exports.directory) + field;
}

// The export directory claims the given counts; a function table that large is moved
// behind the sections, into zero-filled room the image is grown by.
void ExportCounts(Sample& s, uint32_t functions, uint32_t names) {
    // The sample's own function table has three entries, so only larger counts need new room; each
    // entry is a 4-byte RVA, so 0x10000 functions grow the header's SizeOfImage by 0x40000 and
    // AddressOfFunctions points at the old end. s.sizeOfImage itself is not updated.
    if (functions > 3) {
        s.Set<uint32_t>(test::pe::kOptionalHeader + test::pe::kOptSizeOfImage,
                        s.sizeOfImage + functions * 4);
        s.Set<uint32_t>(ExportField(s, 28), s.sizeOfImage);
    }
    s.Set<uint32_t>(ExportField(s, 20), functions);
    s.Set<uint32_t>(ExportField(s, 24), names);
}

std::vector<Variant> Variants() {
    using namespace test::pe;
    // Skips the 4-byte NT signature to reach the COFF file header, where +2 is NumberOfSections
    // and +16 is SizeOfOptionalHeader.
    const size_t file = kNtHeaders + 4;
    const size_t opt = kOptionalHeader;
    return {
        {"unchanged", [](Sample&) {}, true},
        // DOS and NT headers.
        {"e_lfanew past the end", [](Sample& s) { s.Set<uint32_t>(60, s.bytes.size()); }, false},
        {"e_lfanew on the last bytes", [](Sample& s) { s.Set<uint32_t>(60, s.bytes.size() - 2); },
         false},
        {"e_lfanew huge", [](Sample& s) { s.Set<uint32_t>(60, 0xFFFFFFFF); }, false},
        {"e_lfanew into the DOS header", [](Sample& s) { s.Set<uint32_t>(60, 0x40); }, false},
        {"signature", [](Sample& s) { s.Set<uint8_t>(kNtHeaders + 2, 1); }, false},
        {"PE32 magic", [=](Sample& s) { s.Set<uint16_t>(opt, 0x10B); }, false},
        {"optional header size 0", [=](Sample& s) { s.Set<uint16_t>(file + 16, 0); }, false},
        {"optional header size 111", [=](Sample& s) { s.Set<uint16_t>(file + 16, 111); }, false},
        {"optional header past the end", [=](Sample& s) { s.Set<uint16_t>(file + 16, 0xFFFF); },
         false},
        {"section table past the end", [=](Sample& s) { s.Set<uint16_t>(file + 2, 0xFFFF); },
         false},
        {"no data directories",
         [=](Sample& s) { s.Set<uint32_t>(opt + kOptNumberOfRvaAndSizes, 0); }, true},
        {"SizeOfHeaders past the file",
         [=](Sample& s) { s.Set<uint32_t>(opt + kOptSizeOfHeaders, s.bytes.size() + 1); }, false},
        {"SizeOfHeaders past SizeOfImage",
         [=](Sample& s) {
             // SizeOfImage is shrunk so that the header size written next exceeds it.
             s.Set<uint32_t>(opt + kOptSizeOfImage, 0x200);
             s.Set<uint32_t>(opt + kOptSizeOfHeaders, 0x400);
         },
         false},
        {"SizeOfHeaders short of the section table",
         [=](Sample& s) { s.Set<uint32_t>(opt + kOptSizeOfHeaders, 0x100); }, false},
        {"SizeOfImage 0", [=](Sample& s) { s.Set<uint32_t>(opt + kOptSizeOfImage, 0); }, false},
        {"SizeOfImage short of the last section",
         [=](Sample& s) { s.Set<uint32_t>(opt + kOptSizeOfImage, s.sizeOfImage - 1); }, false},
        {"entry point 0", [=](Sample& s) { s.Set<uint32_t>(opt + kOptEntryPoint, 0); }, false},
        {"entry point at SizeOfImage",
         [=](Sample& s) { s.Set<uint32_t>(opt + kOptEntryPoint, s.sizeOfImage); }, false},
        {"entry point huge", [=](Sample& s) { s.Set<uint32_t>(opt + kOptEntryPoint, 0xFFFFFFF0); },
         false},
        // Sections.
        {"raw data past the end",
         [](Sample& s) { SetSectionField(s, kText, kSecPointerToRawData, s.bytes.size()); }, false},
        {"raw data pointer huge",
         [](Sample& s) { SetSectionField(s, kData, kSecPointerToRawData, 0xFFFFFE00); }, false},
        {"raw size one past the file",
         [](Sample& s) {
             // The remaining bytes from .text's raw start to the end of the file, plus one, so its
             // raw data ends exactly one byte past the file.
             SetSectionField(s, kText, kSecSizeOfRawData, s.bytes.size() - s.RawOffset(kText) + 1);
         },
         false},
        {"raw size huge",
         [](Sample& s) { SetSectionField(s, kRdata, kSecSizeOfRawData, 0xFFFFFFFF); }, false},
        {"virtual address past SizeOfImage",
         [](Sample& s) { SetSectionField(s, kText, kSecVirtualAddress, 0xFFFFF000); }, false},
        {"raw data ending past SizeOfImage",
         [](Sample& s) {
             // The tail section spans kTailSize bytes, so starting one byte later than sizeOfImage
             // - kTailSize makes it end one byte past SizeOfImage.
             SetSectionField(s, kTail, kSecVirtualAddress, s.sizeOfImage - kTailSize + 1);
         },
         false},
        {"virtual size past SizeOfImage",
         [](Sample& s) { SetSectionField(s, kData, kSecVirtualSize, 0xFFFFFFFF); }, false},
        {"empty section anywhere in the file",
         [](Sample& s) {
             // With no raw bytes, a raw pointer far outside the file is expected to load.
             SetSectionField(s, kTail, kSecSizeOfRawData, 0);
             SetSectionField(s, kTail, kSecPointerToRawData, 0xFFFFFFFF);
         },
         true},
        // Relocation blocks.
        {"SizeOfBlock 4", [](Sample& s) { s.Set<uint32_t>(BlockOffset(s, 0) + 4, 4); }, false},
        {"SizeOfBlock 7", [](Sample& s) { s.Set<uint32_t>(BlockOffset(s, 1) + 4, 7); }, false},
        {"SizeOfBlock odd", [](Sample& s) { s.Set<uint32_t>(BlockOffset(s, 0) + 4, 19); }, false},
        {"SizeOfBlock past the raw data",
         [](Sample& s) { s.Set<uint32_t>(BlockOffset(s, 1) + 4, 0x200); }, false},
        {"SizeOfBlock huge", [](Sample& s) { s.Set<uint32_t>(BlockOffset(s, 0) + 4, 0xFFFFFFF8); },
         false},
        {"relocation raw size past the file",
         [](Sample& s) { SetSectionField(s, kReloc, kSecSizeOfRawData, 0x10000); }, false},
        {"DIR64 on the last 8 bytes",
         [](Sample& s) { OnlyRelocation(s, kRelocDir64, s.sizeOfImage - 8); }, true},
        {"DIR64 on the last 7 bytes",
         [](Sample& s) { OnlyRelocation(s, kRelocDir64, s.sizeOfImage - 7); }, false},
        {"DIR64 far outside", [](Sample& s) { OnlyRelocation(s, kRelocDir64, 0xFFFFF000); }, false},
        {"HIGHLOW on the last 4 bytes",
         [](Sample& s) { OnlyRelocation(s, kRelocHighLow, s.sizeOfImage - 4); }, true},
        {"HIGHLOW on the last 3 bytes",
         [](Sample& s) { OnlyRelocation(s, kRelocHighLow, s.sizeOfImage - 3); }, false},
        {"other type outside is skipped", [](Sample& s) { OnlyRelocation(s, 4, 0xFFFFF000); },
         true},
        {"relocations only in the first 12 bytes",
         [](Sample& s) {
             // A tail shorter than a block header after the walk's bound.
             s.Set<uint32_t>(BlockOffset(s, 0) + 4, 12);
             // Block 0 is cut to its 8-byte header plus two entries; .reloc's raw size of 16 then
             // leaves 4 bytes, fewer than a block header.
             SetSectionField(s, kReloc, kSecSizeOfRawData, 16);
         },
         true},
        // Imports.
        {"import directory across the end",
         [](Sample& s) { SetDirectory(s, kImportDirectory, s.sizeOfImage - 10); }, false},
        {"import directory huge", [](Sample& s) { SetDirectory(s, kImportDirectory, 0xFFFFFFF0); },
         false},
        {"import descriptors of non-zero filler",
         [](Sample& s) { SetDirectory(s, kImportDirectory, s.Rva(kTail)); }, false},
        {"module name past the image",
         [](Sample& s) { s.Set<uint32_t>(DescriptorOffset(s, 0) + 12, s.sizeOfImage); }, false},
        {"module name unterminated",
         [](Sample& s) { s.Set<uint32_t>(DescriptorOffset(s, 1) + 12, s.Rva(kTail) + 0x100); },
         false},
        {"module not loadable",
         [](Sample& s) {
             // Offset 12 of an import descriptor holds the RVA of the module name.
             const uint32_t name = Get<uint32_t>(s.bytes, DescriptorOffset(s, 0) + 12);
             // << binds tighter than |, so this writes 'z' into both of the name's first two bytes
             // (little-endian), naming a module that cannot be found.
             s.Set<uint16_t>(s.FileOffset(name), 'z' | 'z' << 8);
         },
         false},
        {"lookup table past the image",
         [](Sample& s) { s.Set<uint32_t>(DescriptorOffset(s, 0), s.sizeOfImage - 4); }, false},
        {"address table past the image",
         [](Sample& s) { s.Set<uint32_t>(DescriptorOffset(s, 2) + 16, s.sizeOfImage - 4); }, false},
        {"lookup table of non-zero filler",
         [](Sample& s) { s.Set<uint32_t>(DescriptorOffset(s, 1), s.Rva(kTail)); }, false},
        {"hint/name past the image",
         [](Sample& s) { s.Set<uint64_t>(LookupOffset(s, 0, 0), s.sizeOfImage - 1); }, false},
        {"hint/name huge",
         [](Sample& s) { s.Set<uint64_t>(LookupOffset(s, 0, 2), 0x7FFFFFFFFFFFFFFF); }, false},
        {"function name unterminated",
         [](Sample& s) { s.Set<uint64_t>(LookupOffset(s, 2, 0), s.Rva(kTail) + 0x100); }, false},
        {"ordinal above 16 bits",
         [](Sample& s) { s.Set<uint64_t>(LookupOffset(s, 0, 1), kOrdinalFlag | 0x10000); }, false},
        // Exports.
        {"export directory across the end",
         [](Sample& s) { SetDirectory(s, kExportDirectory, s.sizeOfImage - 20); }, false},
        {"export directory huge", [](Sample& s) { SetDirectory(s, kExportDirectory, 0xFFFFFFF0); },
         false},
        {"NumberOfNames huge", [](Sample& s) { s.Set<uint32_t>(ExportField(s, 24), 0x40000000); },
         false},
        {"NumberOfFunctions huge",
         [](Sample& s) { s.Set<uint32_t>(ExportField(s, 20), 0x40000000); }, false},
        {"AddressOfFunctions across the end",
         [](Sample& s) { s.Set<uint32_t>(ExportField(s, 28), s.sizeOfImage - 8); }, false},
        {"AddressOfNames past the image",
         [](Sample& s) { s.Set<uint32_t>(ExportField(s, 32), s.sizeOfImage); }, false},
        {"AddressOfNameOrdinals across the end",
         [](Sample& s) { s.Set<uint32_t>(ExportField(s, 36), s.sizeOfImage - 1); }, false},
        {"export name past the image",
         [](Sample& s) { s.Set<uint32_t>(s.FileOffset(s.exports.names + 4), s.sizeOfImage); },
         false},
        {"export name unterminated",
         [](Sample& s) { s.Set<uint32_t>(s.FileOffset(s.exports.names), s.Rva(kTail) + 0x100); },
         false},
        {"ordinal past the function table",
         [](Sample& s) { s.Set<uint16_t>(s.FileOffset(s.exports.ordinals + 2), 3); }, false},
        {"function past the image",
         [](Sample& s) { s.Set<uint32_t>(s.FileOffset(s.exports.functions + 4), 0xFFFFFF00); },
         false},
        // Found by the engine-image fuzzer: tables of 0x0F0F0F0F entries in a zero-filled
        // 1.9 GB image made every export walk take seconds. Ordinals are 16-bit, so no
        // image has more than 65536 functions to reach.
        {"0x0F0F0F0F exports in a 1.9 GB image",
         [](Sample& s) {
             // Only the header's SizeOfImage grows; s.sizeOfImage keeps the built size, so the
             // addresses written below fall in the zero-filled growth.
             s.Set<uint32_t>(kOptionalHeader + test::pe::kOptSizeOfImage, 0x74426200);
             // Fields 20 and 24 are NumberOfFunctions and NumberOfNames.
             for (uint32_t field : {20u, 24u})
                 s.Set<uint32_t>(s.FileOffset(s.exports.directory + field), 0x0F0F0F0F);
             // Fields 28, 32 and 36 point all three tables at the first byte after the built
             // sections.
             for (uint32_t field : {28u, 32u, 36u})
                 s.Set<uint32_t>(s.FileOffset(s.exports.directory + field), s.sizeOfImage);
         },
         false},
        {"65536 functions", [](Sample& s) { ExportCounts(s, 0x10000, 3); }, true},
        {"65537 functions", [](Sample& s) { ExportCounts(s, 0x10001, 3); }, false},
        {"65537 names", [](Sample& s) { ExportCounts(s, 3, 0x10001); }, false},
        // Sections sharing addresses or raw data would copy and walk the same bytes again.
        {"two sections at the same addresses",
         [](Sample& s) {
             // .data has a virtual size of 0x1800, so a tail starting 0x100 into it overlaps its
             // addresses.
             s.Set<uint32_t>(s.SectionHeader(kTail) + kSecVirtualAddress, s.Rva(kData) + 0x100);
         },
         false},
        {"two sections sharing raw data",
         [](Sample& s) {
             // The tail's raw data now starts where .text's does.
             s.Set<uint32_t>(s.SectionHeader(kTail) + kSecPointerToRawData,
                             static_cast<uint32_t>(s.RawOffset(kText)));
         },
         false},
    };
}

// Runs every variant on its own fresh sample, with the logging entry routine, so a refused image
// must also show that its entry routine was never called.
TEST(PeImage, ImagesPointingOutsideThemselvesAreRefused) {
    // Measured before any load and compared at the end, so a refusal that keeps its mapping, or a
    // free that misses one, changes the total.
    const size_t before = ExecutableAnonymousBytes();
    for (const Variant& v : Variants()) {
        SCOPED_TRACE(v.name);
        EntryLog log;
        SampleOptions options;
        options.entry = EntryCode::kLogged;
        options.log = &log;
        // A new sample and log per variant keeps one variant's edits and call counts out of the
        // next.
        Sample sample = test::pe::BuildSample(options);
        v.change(sample);
        const ExactBuffer image(sample.bytes);
        void* entry = nullptr;
        // The base is returned and entry is filled for the later FreePeImage; a null base means
        // refused.
        void* base = crvcore::LoadPeImage(image.data(), image.size(), &entry);
        if (!v.loads) {
            EXPECT_EQ(base, nullptr);
            // A refused image must fail before its entry routine is called with attach.
            EXPECT_EQ(log.attaches, 0);
            continue;
        }
        ASSERT_NE(base, nullptr);
        // A loaded image calls its entry routine exactly once on load, and FreePeImage calls it
        // once more to detach.
        EXPECT_EQ(log.attaches, 1);
        EXPECT_TRUE(crvcore::FreePeImage(base, entry));
        EXPECT_EQ(log.detaches, 1);
    }
    // Every refused image gave its memory back.
    EXPECT_EQ(ExecutableAnonymousBytes(), before);
}

// Checks what a loaded edge-case image contains, not just that loading succeeds.
TEST(PeImage, EdgeCasesThatLoadBehave) {
    // Without data directories there is nothing to import or export.
    SampleOptions options;
    Sample sample = test::pe::BuildSample(options);
    // NumberOfRvaAndSizes 0 hides the import and export directories, although their bytes are
    // still in the image.
    sample.Set<uint32_t>(test::pe::kOptionalHeader + test::pe::kOptNumberOfRvaAndSizes, 0);
    Mapped bare(sample.bytes);
    ASSERT_NE(bare.base, nullptr);
    // "Beta" is in the sample's export table, so null here shows the table was not consulted.
    EXPECT_EQ(crvcore::FindPeExport(bare.base, "Beta"), nullptr);
    const uint32_t slot = sample.imports.slots.at(0).at(0);
    // The first import slot of the first module keeps its file bytes, so nothing was bound into
    // it.
    EXPECT_EQ(bare.Read<uint64_t>(slot), Get<uint64_t>(sample.bytes, sample.FileOffset(slot)));

    // A DIR64 entry on the very last bytes of the image.
    sample = test::pe::BuildSample(options);
    // Same change as the "DIR64 on the last 8 bytes" variant, now checking the patched value.
    OnlyRelocation(sample, test::pe::kRelocDir64, sample.sizeOfImage - 8);
    Mapped last(sample.bytes);
    ASSERT_NE(last.base, nullptr);
    // Difference between the actual and the preferred base in 64-bit wrapping arithmetic, which
    // DIR64 adds to the 8-byte value.
    const uint64_t delta = reinterpret_cast<uintptr_t>(last.base) - options.imageBase;
    // Those last 8 bytes are the tail's filler, so after relocation they must equal the filler
    // plus delta.
    EXPECT_EQ(last.Read<uint64_t>(sample.sizeOfImage - 8), 0x4141414141414141u + delta);
}

TEST(PeImage, TruncatedImagesAreRefused) {
    EntryLog log;
    SampleOptions options;
    options.entry = EntryCode::kLogged;
    options.log = &log;
    // Built once; every truncated load below uses a prefix of these same bytes.
    const Sample sample = test::pe::BuildSample(options);
    const size_t before = ExecutableAnonymousBytes();
    // Every length short of the whole: the last section's raw data always reaches the end.
    for (size_t length = 0; length < sample.bytes.size(); ++length) {
        // Copies only the first length bytes, from 0 up to one short of the whole file.
        const ExactBuffer image(sample.bytes, length);
        void* entry = nullptr;
        // ASSERT stops at the first prefix that loads, and the streamed length names it.
        ASSERT_EQ(crvcore::LoadPeImage(image.data(), image.size(), &entry), nullptr)
            << "length " << length;
    }
    // No truncated prefix got far enough to call the entry routine or keep memory.
    EXPECT_EQ(log.attaches, 0);
    EXPECT_EQ(ExecutableAnonymousBytes(), before);
    const ExactBuffer whole(sample.bytes);
    void* entry = nullptr;
    // The complete image must load, so the refusals above come from truncation alone.
    void* base = crvcore::LoadPeImage(whole.data(), whole.size(), &entry);
    ASSERT_NE(base, nullptr);
    // Frees the loaded image through its entry pointer.
    EXPECT_TRUE(crvcore::FreePeImage(base, entry));
}

}  // namespace
