// What the PE32+ mapper's tests share: images in buffers of their exact size, a mapped
// image released at scope exit, and the executable memory the program holds.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "component/crvcore/pe_image.h"
#include "tests/component/pe_sample.h"
#include "tests/component/process_maps.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace pemap {

using test::pe::EntryCode;
using test::pe::EntryLog;
using test::pe::Get;
using test::pe::Sample;
using test::pe::SampleOptions;

static_assert(offsetof(EntryLog, instance) == 8 && offsetof(EntryLog, reason) == 16 &&
              offsetof(EntryLog, reserved) == 24 && offsetof(EntryLog, answer) == 32);

class ExactBuffer {
  public:
    explicit ExactBuffer(const std::vector<uint8_t>& bytes, size_t size)
        : data_(new uint8_t[size]), size_(size) {
        std::memcpy(data_.get(), bytes.data(), size);
    }
    explicit ExactBuffer(const std::vector<uint8_t>& bytes) : ExactBuffer(bytes, bytes.size()) {}
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

  private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_;
};

// A mapped image, released at scope exit unless a test did it.
struct Mapped {
    void* base = nullptr;
    void* entry = nullptr;
    Mapped() = default;
    explicit Mapped(const std::vector<uint8_t>& bytes) {
        const ExactBuffer image(bytes);
        base = crvcore::LoadPeImage(image.data(), image.size(), &entry);
    }
    ~Mapped() {
        if (base != nullptr) crvcore::FreePeImage(base, entry);
    }
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    bool Free() {
        const bool released = crvcore::FreePeImage(base, entry);
        if (released) base = nullptr;
        return released;
    }
    const uint8_t* At(uint32_t rva) const { return static_cast<const uint8_t*>(base) + rva; }
    template <typename T>
    T Read(uint32_t rva) const {
        T value;
        std::memcpy(&value, At(rva), sizeof value);
        return value;
    }
};

// Readable, writable and executable memory the program allocated itself.
inline size_t ExecutableAnonymousBytes() {
#if defined(_WIN32)
    size_t bytes = 0;
    MEMORY_BASIC_INFORMATION info{};
    const char* at = nullptr;
    // Bounded by the number of regions of the address space.
    for (int i = 0; i < 1000000 && VirtualQuery(at, &info, sizeof info) == sizeof info; ++i) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE &&
            info.Protect == PAGE_EXECUTE_READWRITE) {
            bytes += info.RegionSize;
        }
        at = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    }
    return bytes;
#else
    return test::MappedBytes("rwxp", "");
#endif
}

inline void* Slot(const Mapped& m, uint32_t rva) {
    return m.Read<void*>(rva);
}
}  // namespace pemap
