/*
 * Parses and formats the address text of a many-hosts run by hand, without the resolver or printf:
 * a strict dotted quad in host byte order and its formatting back, a syntax check for host names,
 * and escaping for messages.
 */
#include "app/multi/host_text.h"

#include <cstdio>

namespace app {

std::optional<uint32_t> ParseDottedQuad(std::string_view text) {
    uint32_t address = 0;
    size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') return std::nullopt;
            ++at;
        }
        const size_t first = at;
        uint32_t value = 0;
        // At most three digits are read per part, so "1234.0.0.1" stops at 123 and then fails for
        // want of a dot.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - first < 3) {
            value = value * 10 + static_cast<uint32_t>(text[at] - '0');
            ++at;
        }
        const size_t digits = at - first;
        // "010" is octal to some readers and decimal to others: neither is guessed here.
        if (digits == 0 || value > 255 || (digits > 1 && text[first] == '0')) return std::nullopt;
        address = address << 8 | value;
    }
    if (at != text.size()) return std::nullopt;
    return address;
}

std::optional<uint32_t> ParsePlainIpv4(std::string_view text) {
    const auto address = ParseDottedQuad(text);
    if (!address || (*address >> 24) == 0) return std::nullopt;
    return address;
}

std::string FormatIpv4(uint32_t address) {
    // A range of a million addresses is written here: digits by hand, not by printf.
    char text[16];
    size_t length = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const uint32_t part = (address >> shift) & 0xFF;
        if (part >= 100) text[length++] = static_cast<char>('0' + part / 100);
        if (part >= 10) text[length++] = static_cast<char>('0' + part / 10 % 10);
        text[length++] = static_cast<char>('0' + part % 10);
        if (shift > 0) text[length++] = '.';
    }
    return std::string(text, length);
}

bool IsHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    size_t label = 0;
    for (const char c : text) {
        if (c == '.') {
            // An empty label, from a leading dot or two dots in a row, is refused; a single
            // trailing dot passes because nothing follows it.
            if (label == 0) return false;
            label = 0;
            continue;
        }
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!allowed || ++label > 63) return false;
    }
    return true;
}

std::string Printable(std::string_view text) {
    constexpr size_t kShown = 64;
    std::string out;
    for (size_t i = 0; i < text.size() && i < kShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte);
        } else {
            char escaped[5];
            // Four characters and the terminator fill the 5-byte buffer exactly; byte 0x0A becomes
            // \x0A.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        }
    }
    if (text.size() > kShown) out += "...";
    return out;
}

std::string Quoted(std::string_view text) {
    // Appended in turn: GCC 12 takes a text put in front of a temporary for an overlap.
    std::string out = "\"";
    out += Printable(text);
    out += '"';
    return out;
}

}  // namespace app
