#include "support/json_double.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vorda::json {
namespace {

// A number f * 2^e with a 64-bit significand.
struct DiyFp {
  std::uint64_t f;
  int e;
};

DiyFp minus(DiyFp x, DiyFp y) { return {x.f - y.f, x.e}; }

// The upper 64 bits of the 128-bit product, rounded half up.
DiyFp times(DiyFp x, DiyFp y) {
  const std::uint64_t x_lo = x.f & 0xFFFFFFFFu, x_hi = x.f >> 32;
  const std::uint64_t y_lo = y.f & 0xFFFFFFFFu, y_hi = y.f >> 32;
  const std::uint64_t p0 = x_lo * y_lo, p1 = x_lo * y_hi, p2 = x_hi * y_lo, p3 = x_hi * y_hi;
  std::uint64_t middle = (p0 >> 32) + (p1 & 0xFFFFFFFFu) + (p2 & 0xFFFFFFFFu);
  middle += std::uint64_t{1} << 31;
  return {p3 + (p1 >> 32) + (p2 >> 32) + (middle >> 32), x.e + y.e + 64};
}

DiyFp normalized(DiyFp x) {
  const int shift = std::countl_zero(x.f);
  return {x.f << shift, x.e - shift};
}

// The double and the two midpoints to its neighbours, all three on the upper one's exponent.
struct Boundaries {
  DiyFp w, lower, upper;
};

Boundaries boundaries(double value) {
  constexpr int kBias = 1023 + 52;
  constexpr std::uint64_t kHidden = std::uint64_t{1} << 52;
  const auto bits = std::bit_cast<std::uint64_t>(value);
  const auto biased = static_cast<int>(bits >> 52);
  const std::uint64_t fraction = bits & (kHidden - 1);
  const DiyFp v =
      biased == 0 ? DiyFp{fraction, 1 - kBias} : DiyFp{fraction + kHidden, biased - kBias};
  // At a power of two the neighbour below is half as far away as the one above.
  const bool lower_closer = fraction == 0 && biased > 1;
  const DiyFp upper = normalized({2 * v.f + 1, v.e - 1});
  const DiyFp lower = lower_closer ? DiyFp{4 * v.f - 1, v.e - 2} : DiyFp{2 * v.f - 1, v.e - 1};
  return {normalized(v), {lower.f << (lower.e - upper.e), upper.e}, upper};
}

struct CachedPower {
  std::uint64_t f;
  int e;
  int k;  // the power of ten
};

// 10^k for k = -300, -292, ..., 324, each rounded to a 64-bit significand.
constexpr std::array<CachedPower, 79> kPowers = {{
    {0xAB70FE17C79AC6CA, -1060, -300}, {0xFF77B1FCBEBCDC4F, -1034, -292},
    {0xBE5691EF416BD60C, -1007, -284}, {0x8DD01FAD907FFC3C, -980, -276},
    {0xD3515C2831559A83, -954, -268},  {0x9D71AC8FADA6C9B5, -927, -260},
    {0xEA9C227723EE8BCB, -901, -252},  {0xAECC49914078536D, -874, -244},
    {0x823C12795DB6CE57, -847, -236},  {0xC21094364DFB5637, -821, -228},
    {0x9096EA6F3848984F, -794, -220},  {0xD77485CB25823AC7, -768, -212},
    {0xA086CFCD97BF97F4, -741, -204},  {0xEF340A98172AACE5, -715, -196},
    {0xB23867FB2A35B28E, -688, -188},  {0x84C8D4DFD2C63F3B, -661, -180},
    {0xC5DD44271AD3CDBA, -635, -172},  {0x936B9FCEBB25C996, -608, -164},
    {0xDBAC6C247D62A584, -582, -156},  {0xA3AB66580D5FDAF6, -555, -148},
    {0xF3E2F893DEC3F126, -529, -140},  {0xB5B5ADA8AAFF80B8, -502, -132},
    {0x87625F056C7C4A8B, -475, -124},  {0xC9BCFF6034C13053, -449, -116},
    {0x964E858C91BA2655, -422, -108},  {0xDFF9772470297EBD, -396, -100},
    {0xA6DFBD9FB8E5B88F, -369, -92},   {0xF8A95FCF88747D94, -343, -84},
    {0xB94470938FA89BCF, -316, -76},   {0x8A08F0F8BF0F156B, -289, -68},
    {0xCDB02555653131B6, -263, -60},   {0x993FE2C6D07B7FAC, -236, -52},
    {0xE45C10C42A2B3B06, -210, -44},   {0xAA242499697392D3, -183, -36},
    {0xFD87B5F28300CA0E, -157, -28},   {0xBCE5086492111AEB, -130, -20},
    {0x8CBCCC096F5088CC, -103, -12},   {0xD1B71758E219652C, -77, -4},
    {0x9C40000000000000, -50, 4},      {0xE8D4A51000000000, -24, 12},
    {0xAD78EBC5AC620000, 3, 20},       {0x813F3978F8940984, 30, 28},
    {0xC097CE7BC90715B3, 56, 36},      {0x8F7E32CE7BEA5C70, 83, 44},
    {0xD5D238A4ABE98068, 109, 52},     {0x9F4F2726179A2245, 136, 60},
    {0xED63A231D4C4FB27, 162, 68},     {0xB0DE65388CC8ADA8, 189, 76},
    {0x83C7088E1AAB65DB, 216, 84},     {0xC45D1DF942711D9A, 242, 92},
    {0x924D692CA61BE758, 269, 100},    {0xDA01EE641A708DEA, 295, 108},
    {0xA26DA3999AEF774A, 322, 116},    {0xF209787BB47D6B85, 348, 124},
    {0xB454E4A179DD1877, 375, 132},    {0x865B86925B9BC5C2, 402, 140},
    {0xC83553C5C8965D3D, 428, 148},    {0x952AB45CFA97A0B3, 455, 156},
    {0xDE469FBD99A05FE3, 481, 164},    {0xA59BC234DB398C25, 508, 172},
    {0xF6C69A72A3989F5C, 534, 180},    {0xB7DCBF5354E9BECE, 561, 188},
    {0x88FCF317F22241E2, 588, 196},    {0xCC20CE9BD35C78A5, 614, 204},
    {0x98165AF37B2153DF, 641, 212},    {0xE2A0B5DC971F303A, 667, 220},
    {0xA8D9D1535CE3B396, 694, 228},    {0xFB9B7CD9A4A7443C, 720, 236},
    {0xBB764C4CA7A44410, 747, 244},    {0x8BAB8EEFB6409C1A, 774, 252},
    {0xD01FEF10A657842C, 800, 260},    {0x9B10A4E5E9913129, 827, 268},
    {0xE7109BFBA19C0C9D, 853, 276},    {0xAC2820D9623BF429, 880, 284},
    {0x80444B5E7AA7CF85, 907, 292},    {0xBF21E44003ACDD2D, 933, 300},
    {0x8E679C2F5E44FF8F, 960, 308},    {0xD433179D9C8CB841, 986, 316},
    {0x9E19DB92B4E31BA9, 1013, 324},
}};

// The cached power c = 10^-k that brings a number of binary exponent `e` into the window
// [-60, -32], where its integral part fits 32 bits.
CachedPower cached_power(int e) {
  constexpr int kAlpha = -60;
  const int f = kAlpha - e - 1;
  const int k = (f * 78913) / (1 << 18) + static_cast<int>(f > 0);
  const auto index = static_cast<std::size_t>((300 + k + 7) / 8);
  return kPowers[index];
}

int digits_of(std::uint32_t n, std::uint32_t& power) {
  int count = 1;
  power = 1;
  while (power <= n / 10) {
    power *= 10;
    ++count;
  }
  return count;
}

// Moves the last digit towards the exact value while it stays inside the interval.
void round_towards(char* digits, int length, std::uint64_t dist, std::uint64_t delta,
                   std::uint64_t rest, std::uint64_t ten_k) {
  while (rest < dist && delta - rest >= ten_k &&
         (rest + ten_k < dist || dist - rest > rest + ten_k - dist)) {
    --digits[length - 1];
    rest += ten_k;
  }
}

void generate(char* digits, int& length, int& exponent, DiyFp low, DiyFp w, DiyFp high) {
  std::uint64_t delta = minus(high, low).f;
  std::uint64_t dist = minus(high, w).f;
  const DiyFp one{std::uint64_t{1} << -high.e, high.e};
  auto integral = static_cast<std::uint32_t>(high.f >> -one.e);
  std::uint64_t fractional = high.f & (one.f - 1);
  std::uint32_t power = 0;
  for (int n = digits_of(integral, power); n > 0;) {
    digits[length++] = static_cast<char>('0' + integral / power);
    integral %= power;
    --n;
    const std::uint64_t rest = (std::uint64_t{integral} << -one.e) + fractional;
    if (rest <= delta) {
      exponent += n;
      round_towards(digits, length, dist, delta, rest, std::uint64_t{power} << -one.e);
      return;
    }
    power /= 10;
  }
  int m = 0;
  do {
    fractional *= 10;
    digits[length++] = static_cast<char>('0' + (fractional >> -one.e));
    fractional &= one.f - 1;
    ++m;
    delta *= 10;
    dist *= 10;
  } while (fractional > delta);
  exponent -= m;
  round_towards(digits, length, dist, delta, fractional, one.f);
}

// The digits of a positive double and the decimal exponent of the last one.
int grisu2(double value, char* digits, int& exponent) {
  const Boundaries b = boundaries(value);
  const CachedPower c = cached_power(b.upper.e);
  const DiyFp power{c.f, c.e};
  const DiyFp w = times(b.w, power), low = times(b.lower, power), high = times(b.upper, power);
  int length = 0;
  exponent = -c.k;
  generate(digits, length, exponent, {low.f + 1, low.e}, w, {high.f - 1, high.e});
  return length;
}

void append_exponent(int e, std::string& out) {
  out += e < 0 ? '-' : '+';
  const auto k = static_cast<unsigned>(e < 0 ? -e : e);
  if (k >= 100) out += static_cast<char>('0' + k / 100);
  out += static_cast<char>('0' + k / 10 % 10);
  out += static_cast<char>('0' + k % 10);
}

}  // namespace

void append_double(double d, std::string& out) {
  if (std::signbit(d)) {
    out += '-';
    d = -d;
  }
  if (d == 0) {
    out += "0.0";
    return;
  }
  std::array<char, 32> digits;
  int exponent = 0;
  const int k = grisu2(d, digits.data(), exponent);
  const std::string_view all(digits.data(), static_cast<std::size_t>(k));
  const int point = k + exponent;  // digits before the decimal point
  constexpr int kMinPoint = -4, kMaxPoint = 15;
  if (k <= point && point <= kMaxPoint) {
    out += all;
    out.append(static_cast<std::size_t>(point - k), '0');
    out += ".0";
  } else if (0 < point && point <= kMaxPoint) {
    out += all.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += all.substr(static_cast<std::size_t>(point));
  } else if (kMinPoint < point && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += all;
  } else {
    out += all.front();
    if (k > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += 'e';
    append_exponent(point - 1, out);
  }
}

}  // namespace vorda::json
