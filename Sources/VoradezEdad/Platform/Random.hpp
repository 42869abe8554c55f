#pragma once

#include <cstddef>
#include <string>

namespace vz::Random {

// Bytes from the system's secure random source (getrandom).
std::string bytes(std::size_t count);
// `length` characters drawn uniformly from "0123456789abcdef".
std::string hexToken(std::size_t length);
// A random (version 4) UUID in upper-case canonical text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string uuid();

} // namespace vz::Random
