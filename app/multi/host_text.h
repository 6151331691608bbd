// What a host text of a many-hosts run is, before anything is sent: a plain dotted IPv4
// address read here, or something the resolver must turn into an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace app {

enum class Family : uint8_t { kIpv4, kIpv6 };

// Four decimal numbers 0 to 255 without leading zeros: the form the tool writes addresses
// in, read without the resolver. Host order.
std::optional<uint32_t> ParseDottedQuad(std::string_view text);
// The same, for a host to ping: the window's rule that the first number is not 0.
std::optional<uint32_t> ParsePlainIpv4(std::string_view text);
std::string FormatIpv4(uint32_t address);

// Letters, digits, "-", "_" and dots in labels of at most 63, at most 253 in all: what a
// resolver may be asked about. Anything else is refused before it reaches one.
bool IsHostName(std::string_view text);

// The text as a message may show it: printable ASCII kept, every other byte as \xNN, cut
// after 64 bytes.
std::string Printable(std::string_view text);
// The same between double quotes.
std::string Quoted(std::string_view text);

}  // namespace app
