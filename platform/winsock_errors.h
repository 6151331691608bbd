// Windows Sockets error numbers, the calling thread's last socket error, and the socket
// number of an errno value.
#pragma once

#include <cstdint>

#include "platform/export.h"
#include "platform/system_errors.h"

namespace plat {

inline constexpr int32_t kWsaEintr = 10004;
inline constexpr int32_t kWsaEacces = 10013;
inline constexpr int32_t kWsaEfault = 10014;
inline constexpr int32_t kWsaEinval = 10022;
inline constexpr int32_t kWsaEwouldblock = 10035;
inline constexpr int32_t kWsaEnotsock = 10038;
inline constexpr int32_t kWsaEmsgsize = 10040;
inline constexpr int32_t kWsaEnoprotoopt = 10042;
inline constexpr int32_t kWsaEprotonosupport = 10043;
inline constexpr int32_t kWsaEsocktnosupport = 10044;
inline constexpr int32_t kWsaEopnotsupp = 10045;
inline constexpr int32_t kWsaEafnosupport = 10047;
inline constexpr int32_t kWsaEaddrinuse = 10048;
inline constexpr int32_t kWsaEaddrnotavail = 10049;
inline constexpr int32_t kWsaEconnreset = 10054;
inline constexpr int32_t kWsaEnobufs = 10055;
inline constexpr int32_t kWsaVersionNotSupported = 10092;
inline constexpr int32_t kWsaNotInitialised = 10093;
inline constexpr int32_t kWsaTypeNotFound = 10109;
inline constexpr int32_t kWsaHostNotFound = 11001;
inline constexpr int32_t kWsaTryAgain = 11002;
inline constexpr int32_t kWsaNoRecovery = 11003;
inline constexpr int32_t kWsaNoData = 11004;
// Windows Sockets reports a failed allocation with the system's own number.
inline constexpr int32_t kWsaNotEnoughMemory = static_cast<int32_t>(kErrorNotEnoughMemory);

PLAT_API int32_t WSAGetLastError();
PLAT_API void WSASetLastError(int32_t code);

// The Windows Sockets number for a system errno value; errno values without a socket
// meaning are returned unchanged.
PLAT_API int32_t WsaErrorFromErrno(int err);

}  // namespace plat
