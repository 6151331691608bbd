// The text an engine result or event slot points at.
#pragma once

#include <cstdint>
#include <string>

namespace test {

// These stay out of line. GCC 12.2 at -O1 and above bounds a string whose address was
// loaded from a local intptr_t array by the size of that array:
//     intptr_t s[2] = {0, 0};
//     fn(s);  // another unit stores the address of a 32-character text in s[1]
//     return strlen((const char*)s[1]) < 16;
// returns 1 (folded in the ccp1 pass; -O0, clang and -fno-builtin-strlen give 0). Inlined
// at a slot array, a long answer copied into a string came out cut short.
template <typename Char>
[[gnu::noinline]] const Char* SlotPointer(intptr_t slot) {
    return reinterpret_cast<const Char*>(slot);
}

// Null reads as empty.
template <typename Char = char>
[[gnu::noinline]] std::basic_string<Char> SlotText(intptr_t slot) {
    const Char* text = reinterpret_cast<const Char*>(slot);
    return text != nullptr ? std::basic_string<Char>(text) : std::basic_string<Char>();
}

}  // namespace test
