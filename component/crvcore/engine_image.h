// The loader of the engine module: maps the image that the program carries, counts its
// holders and finds its exports. On NT the image is a PE32+ DLL that the loader maps
// itself (pe_image.h); elsewhere it is a shared object of the system's own format, loaded
// from memory (elf_image.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "component/crvcore/elf_image.h"
#include "component/crvcore/pe_image.h"

namespace crvcore {

// The version record's platform identifier is 2; false when the query fails.
bool IsNTPlatform();

// The process-wide lock around mapping and releasing; created when the unit starts and
// destroyed when it ends.
void CreateLoaderLock();
void DestroyLoaderLock();

// Maps size bytes of image and runs its process attach; null on any failure. While an
// image is mapped, later calls share it, ignore their image and raise the holder count.
void* LoadEngineImage(const void* image, size_t size, void** entry);
// Drops one holder; the last one runs process detach and releases the image. True only
// when the memory was released (for a shared object: when the system loader let it go).
// A pair this loader does not hold is refused.
bool FreeEngineImage(void* base, void* entry);
// The address of the export with that exact name, or null.
void* FindEngineExport(void* base, const char* name);

// How one image format is mapped and released; LoadEngineImage picks one by platform.
struct ImageFormat {
    void* (*load)(const void* image, size_t size, void** entry);
    bool (*release)(void* base, void* entry);
};
inline constexpr ImageFormat kPeImageFormat{&LoadPeImage, &FreePeImage};
inline constexpr ImageFormat kElfImageFormat{&LoadElfImage, &FreeElfImage};

// LoadEngineImage and FreeEngineImage with the format given, so that both formats can be
// exercised through the shared state on any platform.
void* LoadEngineImageAs(const ImageFormat& format, const void* image, size_t size, void** entry);
bool FreeEngineImageAs(const ImageFormat& format, void* base, void* entry);

// The number of holders of the shared image.
int32_t EngineImageHolders();

}  // namespace crvcore
