// Windows system error numbers, as the platform leaves them for GetLastError.
#pragma once

#include <cstdint>

namespace plat {

// These are Windows numbers, not errno values, so callers of GetLastError compare against the same
// codes on every platform.
inline constexpr uint32_t kErrorTooManyOpenFiles = 4;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorBadExeFormat = 193;
// VirtualFree sets this for an address that VirtualAlloc did not return or that was already
// released.
inline constexpr uint32_t kErrorInvalidAddress = 487;
inline constexpr uint32_t kErrorNoUnicodeTranslation = 1113;
// The window-class functions set this group: an unknown or stale handle, missing, duplicate or
// busy classes, and an extra-bytes offset outside the window's slot.
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;
inline constexpr uint32_t kErrorCannotFindWndClass = 1407;
inline constexpr uint32_t kErrorClassAlreadyExists = 1410;
inline constexpr uint32_t kErrorClassDoesNotExist = 1411;
inline constexpr uint32_t kErrorClassHasWindows = 1412;
inline constexpr uint32_t kErrorInvalidIndex = 1413;
inline constexpr uint32_t kErrorNotEnoughQuota = 1816;

}  // namespace plat
