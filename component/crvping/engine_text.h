// Copies of texts the engine hands over, taken while the engine still holds them.
#pragma once

#include <string>

namespace crv {

// Null reads as empty.
inline std::u16string CopyWide(const char16_t* text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

inline std::string CopyBytes(const char* text) {
    return text != nullptr ? std::string(text) : std::string();
}

}  // namespace crv
