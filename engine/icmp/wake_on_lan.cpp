// The WakeOnLAN method: the wake-up packet of a network card (six 0xFF bytes, then its
// address sixteen times) sent to the remote host as one ICMP message.
#include <cstring>

#include "engine/core/error_codes.h"
#include "engine/icmp/ping_core.h"

namespace corvane {

namespace {

// Keeps only hexadecimal digits; exactly twelve make the six address bytes.
bool ParseMacAddress(const char* text, uint8_t (&mac)[6]) {
    int digits = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        int value;
        if (*p >= '0' && *p <= '9') {
            value = *p - '0';
        } else if (*p >= 'a' && *p <= 'f') {
            value = *p - 'a' + 10;
        } else if (*p >= 'A' && *p <= 'F') {
            value = *p - 'A' + 10;
        } else {
            continue;
        }
        if (digits < 12) {
            if (digits % 2 == 0) {
                mac[digits / 2] = static_cast<uint8_t>(value << 4);
            } else {
                mac[digits / 2] |= static_cast<uint8_t>(value);
            }
        }
        ++digits;
    }
    return digits == 12;
}

}  // namespace

int32_t PingCore::WakeOnLan(const char* host, const char* macAddress) {
    const bool wasOpen = IsActive();
    int32_t rc = SetRemoteHost(host);
    if (rc != 0) return rc;
    if (!wasOpen) {
        rc = SetActive(true);
        if (rc != 0) return rc;
    }
    uint8_t mac[6] = {};
    if (!ParseMacAddress(macAddress != nullptr ? macAddress : "", mac)) {
        rc = Fail(kBadMacAddress, kTextBadMacAddress);
    } else {
        uint8_t magic[102];
        std::memset(magic, 0xFF, 6);
        for (int i = 0; i < 16; ++i)
            std::memcpy(magic + 6 + 6 * i, mac, sizeof mac);
        rc = SendIcmp(magic, sizeof magic);
    }
    return wasOpen ? rc : CloseKeepingError(rc);
}

}  // namespace corvane
