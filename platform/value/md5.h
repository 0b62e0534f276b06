#pragma once
// MD5 of a text (RFC 1321). Only for identifiers a peer expects in this form
// (a device key derived from a MAC address); never for passwords.
#include <array>
#include <cstdint>
#include <string_view>

std::array<std::uint8_t, 16> md5_digest(std::string_view data);
