// The PE32+ mapper: maps a DLL image from bytes, runs its entry routine and finds its
// exports; each call maps its own copy (the sharing is engine_image.h's). Every offset of
// the image is checked against its size: an image that points outside itself is refused,
// never followed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace crvcore {

// Maps size bytes of image and runs its process attach; null on any failure.
void* LoadPeImage(const void* image, size_t size, void** entry);
// Runs process detach; releases the memory only when detach returned true.
bool FreePeImage(void* base, void* entry);
// Reads only inside the mapping; null for a base the mapper did not return.
void* FindPeExport(void* base, const char* name);

// How the mapper calls an image's entry routine (DllMain with instance and reason). The
// direct call by default; a fuzzer maps mutated images without running their bytes as
// code by putting its own caller here. Null restores the direct call.
using PeEntryCaller = int32_t (*)(void* routine, void* instance, uint32_t reason);
void SetPeEntryCaller(PeEntryCaller caller);

}  // namespace crvcore
