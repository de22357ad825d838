#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

// The field mill sentence: exactly 14 ASCII bytes, "$+01.23,0*C9" followed by CR LF.
//   offset 0 "$", 1 sign, 2-3 integer digits, 4 ".", 5-6 fraction digits, 7 ",", 8 status "0"-"2",
//   9 "*", 10-11 checksum (upper-case hex), 12-13 CR LF.
namespace sentence {

inline constexpr std::size_t kLength = 14;
// The sum of the bytes from "$" up to and including "*".
inline constexpr std::size_t kSummedLength = 10;

// The checksum of a sentence's first ten bytes: their sum modulo 256.
std::uint8_t Checksum(std::string_view firstTenBytes);

// Whether text is exactly one sentence in the layout above (upper-case checksum digits, status 0
// to 2, CR LF at the end). The checksum's value is not compared.
bool HasValidStructure(std::string_view text);

// Whether the two checksum characters match the computed checksum, without regard to case.
// Requires text of at least 12 bytes.
bool ChecksumMatches(std::string_view text);

struct Reading {
  double raw = 0;  // sentence units, -99.99 to +99.99
  int status = 0;  // 0 to 2: bit 0 rotor fault, bit 1 self-test fault
};

// The reading of a sentence that has a valid structure.
Reading Decode(std::string_view text);

// The sentence for a raw value (rounded to hundredths and limited to +-99.99) and a status digit
// 0 to 9, with its checksum and CR LF. A status above 2 makes a sentence that the structure check
// refuses, as a faulty device would send.
std::array<char, kLength> Encode(double raw, int status);

}  // namespace sentence
}  // namespace orvik
