#include "acquisition/sentence.h"

#include <cmath>

namespace orvik::sentence {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
int Digit(char c) { return c - '0'; }

char HexDigit(unsigned value) { return "0123456789ABCDEF"[value & 0xFU]; }

int HexValue(char c) {
  if (IsDigit(c)) return Digit(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::uint8_t Checksum(std::string_view firstTenBytes) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kSummedLength && i < firstTenBytes.size(); ++i) {
    sum += static_cast<unsigned char>(firstTenBytes[i]);
  }
  return static_cast<std::uint8_t>(sum & 0xFFU);
}

bool HasValidStructure(std::string_view t) {
  return t.size() == kLength && t[0] == '$' && (t[1] == '+' || t[1] == '-') && IsDigit(t[2]) && IsDigit(t[3]) &&
         t[4] == '.' && IsDigit(t[5]) && IsDigit(t[6]) && t[7] == ',' && t[8] >= '0' && t[8] <= '2' && t[9] == '*' &&
         IsUpperHex(t[10]) && IsUpperHex(t[11]) && t[12] == '\r' && t[13] == '\n';
}

bool ChecksumMatches(std::string_view t) {
  if (t.size() < 12) return false;
  const int hi = HexValue(t[10]);
  const int lo = HexValue(t[11]);
  return hi >= 0 && lo >= 0 && hi * 16 + lo == Checksum(t);
}

Reading Decode(std::string_view t) {
  const double magnitude = Digit(t[2]) * 10 + Digit(t[3]) + (Digit(t[5]) * 10 + Digit(t[6])) * 0.01;
  return Reading{t[1] == '-' ? -magnitude : magnitude, Digit(t[8])};
}

std::array<char, kLength> Encode(double raw, int status) {
  long hundredths = std::lround(std::fabs(raw) * 100.0);
  if (hundredths > 9999) hundredths = 9999;
  const bool negative = raw < 0 && hundredths != 0;
  std::array<char, kLength> s{};
  s[0] = '$';
  s[1] = negative ? '-' : '+';
  s[2] = static_cast<char>('0' + hundredths / 1000);
  s[3] = static_cast<char>('0' + hundredths / 100 % 10);
  s[4] = '.';
  s[5] = static_cast<char>('0' + hundredths / 10 % 10);
  s[6] = static_cast<char>('0' + hundredths % 10);
  s[7] = ',';
  s[8] = static_cast<char>('0' + (status < 0 ? 0 : status > 9 ? 9 : status));
  s[9] = '*';
  const std::uint8_t sum = Checksum(std::string_view(s.data(), kSummedLength));
  s[10] = HexDigit(sum >> 4U);
  s[11] = HexDigit(sum);
  s[12] = '\r';
  s[13] = '\n';
  return s;
}

}  // namespace orvik::sentence
