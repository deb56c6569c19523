/*
 * Runs G.726 ADPCM one sample at a time, with each rate's quantizer thresholds and adaptation
 * tables passed in as a template parameter. For every sample the zero predictor (six past
 * quantized differences) and the pole predictor (two past reconstructed signals) give an estimate,
 * StepSize mixes the two scale factors, and the difference is quantized (encoding) or read from
 * the code (decoding). Both directions then run the same Reconstruct and Update on the code, so an
 * encoder and a decoder that start from the same reset stay in step. The block entry points pick
 * the rate from the bits field that G726Reset stores, and do nothing for any other width.
 */
#include "sound/voice/g726.h"

#include <cstdint>
#include <cstdlib>

namespace vyx::voice {
namespace {

// Bit length of a positive value, limited to 15 (0 for 0 and below): the
// index of the first power of two above the value.
inline int BitLen15(int v) {
  if (v <= 0) return 0;
  // The v <= 0 guard keeps zero away from __builtin_clz. For v = 5, clz is 29, so the result is 3.
  int n = 32 - __builtin_clz(static_cast<unsigned>(v));
  return n > 15 ? 15 : n;
}

// Multiplies a predictor coefficient by a value in the 4-bit exponent,
// 6-bit mantissa floating format.
inline int FMult(int an, int srn) {
  int anmag = an > 0 ? an : ((-an) & 0x1FFF);
  int anexp = BitLen15(anmag) - 6;
  // Normalises the magnitude to a 6-bit mantissa in 32..63. A zero coefficient uses 32.
  int anmant = anmag == 0 ? 32 : (anexp >= 0 ? anmag >> anexp : anmag << -anexp);
  // srn carries its exponent in bits 6..9 and its mantissa in bits 0..5. The 13 removes the
  // combined fraction bits.
  int wanexp = anexp + ((srn >> 6) & 0xF) - 13;
  int wanmant = (anmant * (srn & 077) + 0x30) >> 4;
  int retval = wanexp >= 0 ? ((wanmant << wanexp) & 0x7FFF) : (wanmant >> -wanexp);
  // The sign comes from the XOR of both signs. Negative floating values such as 0xFC20 are
  // negative as int16.
  return ((an ^ srn) < 0) ? -retval : retval;
}

struct Rate16 {
  static constexpr int kBits = 2;
  static constexpr int kQuantSize = 1;
  static constexpr int16_t kQuant[1] = {261};
  static constexpr int16_t kDqln[4] = {116, 365, 365, 116};
  static constexpr int32_t kWi[4] = {-704, 14048, 14048, -704};
  static constexpr int16_t kFi[4] = {0, 0xE00, 0xE00, 0};
};
struct Rate24 {
  static constexpr int kBits = 3;
  static constexpr int kQuantSize = 3;
  static constexpr int16_t kQuant[3] = {8, 218, 331};
  static constexpr int16_t kDqln[8] = {-2048, 135, 273, 373, 373, 273, 135, -2048};
  static constexpr int32_t kWi[8] = {-128, 960, 4384, 18624, 18624, 4384, 960, -128};
  static constexpr int16_t kFi[8] = {0, 0x200, 0x400, 0xE00, 0xE00, 0x400, 0x200, 0};
};
struct Rate32 {
  static constexpr int kBits = 4;
  static constexpr int kQuantSize = 7;
  static constexpr int16_t kQuant[7] = {-124, 80, 178, 246, 300, 349, 400};
  static constexpr int16_t kDqln[16] = {-2048, 4, 135, 213, 273, 323, 373, 425, 425, 373, 323, 273, 213, 135, 4, -2048};
  static constexpr int32_t kWi[16] = {-12 * 32,  18 * 32,  41 * 32,  64 * 32,  112 * 32, 198 * 32, 355 * 32, 1122 * 32,
                                      1122 * 32, 355 * 32, 198 * 32, 112 * 32, 64 * 32,  41 * 32,  18 * 32,  -12 * 32};
  static constexpr int16_t kFi[16] = {0,     0,     0,     0x200, 0x200, 0x200, 0x600, 0xE00,
                                      0xE00, 0x600, 0x200, 0x200, 0x200, 0,     0,     0};
};
struct Rate40 {
  static constexpr int kBits = 5;
  static constexpr int kQuantSize = 15;
  static constexpr int16_t kQuant[15] = {-122, -16, 68, 139, 198, 250, 298, 339, 378, 413, 445, 475, 502, 528, 553};
  static constexpr int16_t kDqln[32] = {-2048, -66, 28,  104, 169, 224, 274, 318, 358, 395,  429,
                                        459,   488, 514, 539, 566, 566, 539, 514, 488, 459,  429,
                                        395,   358, 318, 274, 224, 169, 104, 28,  -66, -2048};
  static constexpr int32_t kWi[32] = {448,  448,   768,   1248,  1280,  1312,  1856,  3200,  4512,  5728, 7008,
                                      8960, 11456, 14080, 16928, 22272, 22272, 16928, 14080, 11456, 8960, 7008,
                                      5728, 4512,  3200,  1856,  1312,  1280,  1248,  768,   448,   448};
  static constexpr int16_t kFi[32] = {0,     0,     0,     0,     0,     0x200, 0x200, 0x200, 0x200, 0x200, 0x400,
                                      0x600, 0x800, 0xA00, 0xC00, 0xC00, 0xC00, 0xC00, 0xA00, 0x800, 0x600, 0x400,
                                      0x200, 0x200, 0x200, 0x200, 0x200, 0,     0,     0,     0,     0};
};

inline int StepSize(const G726State& s) {
  // Once ap reaches 256, only the fast factor is used. Below that, al = ap >> 2 weights yu against
  // yl >> 6: yu = 1000, yl >> 6 = 544 and ap = 128 give 544 + (456 * 32 >> 6) = 772.
  if (s.ap >= 256) return s.yu;
  int y = s.yl >> 6;
  int dif = s.yu - y;
  int al = s.ap >> 2;
  if (dif > 0) y += (dif * al) >> 6;
  else if (dif < 0) y += (dif * al + 0x3F) >> 6;
  return y;
}

// The quantizer level of every normalised log difference the coder can meet
// (the log of |d| is below 16 << 7, the step's log above -(5120 >> 2)): one
// load in place of a search whose branches follow the signal.
template <class R>
struct QuantLevels {
  static constexpr int kLow = -(5120 >> 2);
  static constexpr int kHigh = 16 << 7;
  // Holds 2048 + 1280 = 3328 entries, one per normalised log value.
  int8_t level[kHigh - kLow];
  constexpr QuantLevels() : level{} {
    for (int dln = kLow; dln < kHigh; ++dln) {
      int i = 0;
      while (i < R::kQuantSize && dln >= R::kQuant[i]) ++i;
      level[dln - kLow] = static_cast<int8_t>(i);
    }
  }
};
template <class R>
constexpr QuantLevels<R> kQuantLevels{};

template <class R>
inline int Quantize(int d, int y) {
  int dqm = std::abs(d);
  int exp = BitLen15(dqm >> 1);
  // Forms the log of |d| with a 7-bit fraction. For d = 100, exp is 6 and mant is 72, so dl is
  // 840.
  int mant = ((dqm << 7) >> exp) & 0x7F;
  int dl = (exp << 7) + mant;
  // Subtracting y >> 2 normalises the log by the step size.
  int dln = dl - (y >> 2);
  int i;
  if constexpr (R::kQuantSize == 1) {
    i = dln >= R::kQuant[0] ? 1 : 0;
  } else {
    // Beyond the table's ends every level is below or every level is reached.
    using L = QuantLevels<R>;
    dln = dln < L::kLow ? L::kLow : (dln >= L::kHigh ? L::kHigh - 1 : dln);
    i = kQuantLevels<R>.level[dln - L::kLow];
  }
  // Negative differences mirror into the upper half. At 32 kbit/s, level 3 becomes 15 - 3 = 12.
  if (d < 0) return (R::kQuantSize << 1) + 1 - i;
  // Every rate but 16 kbit/s has a zero level, sent as the all-ones code.
  if (i == 0 && R::kBits != 2) return (R::kQuantSize << 1) + 1;
  return i;
}

inline int Reconstruct(bool sign, int dqln, int y) {
  int dql = dqln + (y >> 2);
  // A negative log means a zero magnitude.
  if (dql < 0) return sign ? -0x8000 : 0;
  int dex = (dql >> 7) & 15;
  int dqt = 128 + (dql & 127);
  // Takes the antilog. dql = 900 gives dex 7 and dqt 132, so dq is 132.
  int dq = (dqt << 7) >> (14 - dex);
  // A negative result keeps its magnitude in the low 15 bits. Callers recover it with dq & 0x7FFF.
  return sign ? dq - 0x8000 : dq;
}

inline int16_t FloatOf(int mag, bool negative) {
  int exp = BitLen15(mag);
  // Packs the magnitude as exponent << 6 plus a 6-bit mantissa. For mag = 100 this gives 448 + 50
  // = 498. A negative value has 0x400 subtracted.
  int v = (exp << 6) + ((mag << 6) >> exp);
  return static_cast<int16_t>(negative ? v - 0x400 : v);
}

void Update(G726State& s, int bits, int y, int wi, int fi, int dq, int sr, int dqsez) {
  int pk0 = dqsez < 0 ? 1 : 0;
  int mag = dq & 0x7FFF;

  // Tone and transition detection.
  int ylint = s.yl >> 15;
  int ylfrac = (s.yl >> 10) & 0x1F;
  // The threshold grows from the integer part and the 5-bit fraction of yl.
  int thr1 = (32 + ylfrac) << ylint;
  int thr2 = ylint > 9 ? 31 << 10 : thr1;
  int dqthr = (thr2 + (thr2 >> 1)) >> 1;
  // A transition needs a tone flagged on the previous sample and a difference above 1.5 times the
  // threshold, with thr2 capped once ylint exceeds 9.
  bool tr = s.td != 0 && mag > dqthr;

  // Quantizer scale factor adaptation.
  int yu = y + ((wi - y) >> 5);
  // Keeps the fast scale factor within 544..5120.
  if (yu < 544) yu = 544;
  else if (yu > 5120) yu = 5120;
  s.yu = static_cast<int16_t>(yu);
  // yl carries 6 more fraction bits than yu, and it moves towards yu by 1/64 of the gap on each
  // sample.
  s.yl += yu + ((-s.yl) >> 6);

  int a2p = 0;
  if (tr) {
    // On a transition all eight predictor coefficients restart at zero, and a2p stays 0 for the
    // tone test below.
    s.a[0] = s.a[1] = 0;
    for (int k = 0; k < 6; ++k) s.b[k] = 0;
  } else {
    int pks1 = pk0 ^ s.pk[0];
    a2p = s.a[1] - (s.a[1] >> 7);
    if (dqsez != 0) {
      int fa1 = pks1 ? s.a[0] : -s.a[0];
      // Large values of fa1 saturate the step at -0x100 or 0xFF.
      if (fa1 < -8191) a2p -= 0x100;
      else if (fa1 > 8191) a2p += 0xFF;
      else a2p += fa1 >> 5;
      if (pk0 ^ s.pk[1]) {
        if (a2p <= -12160) a2p = -12288;
        else if (a2p >= 12416) a2p = 12288;
        else a2p -= 0x80;
      } else if (a2p <= -12416) {
        a2p = -12288;
      } else if (a2p >= 12160) {
        a2p = 12288;
      } else {
        a2p += 0x80;
      }
    }
    s.a[1] = static_cast<int16_t>(a2p);

    int a0 = s.a[0] - (s.a[0] >> 8);
    if (dqsez != 0) a0 += pks1 == 0 ? 192 : -192;
    // Bounds a1 by 15360 - a2 to keep the pole predictor inside its allowed region.
    int a1ul = 15360 - a2p;
    if (a0 < -a1ul) a0 = -a1ul;
    else if (a0 > a1ul) a0 = a1ul;
    s.a[0] = static_cast<int16_t>(a0);

    // The 40 kbit/s rate leaks its zero coefficients more slowly.
    const int leak = bits == 5 ? 9 : 8;
    for (int k = 0; k < 6; ++k) {
      int b = s.b[k] - (s.b[k] >> leak);
      // Each coefficient moves up when its past difference shares the sign of the new one, and
      // down otherwise.
      if (mag) b += ((dq ^ s.dq[k]) >= 0) ? 128 : -128;
      s.b[k] = static_cast<int16_t>(b);
    }
  }

  for (int k = 5; k > 0; --k) s.dq[k] = s.dq[k - 1];
  // A zero magnitude is stored as the floating zero 0x20 (mantissa 32), keeping its sign.
  if (mag == 0) s.dq[0] = static_cast<int16_t>(dq >= 0 ? 0x20 : 0xFC20);
  else s.dq[0] = FloatOf(mag, dq < 0);

  s.sr[1] = s.sr[0];
  // The most negative sample gets the fixed code 0xFC20 instead of a negation.
  if (sr == 0) s.sr[0] = 0x20;
  else if (sr > 0) s.sr[0] = FloatOf(sr, false);
  else if (sr > -32768) s.sr[0] = FloatOf(-sr, true);
  else s.sr[0] = static_cast<int16_t>(0xFC20);

  s.pk[1] = s.pk[0];
  s.pk[0] = static_cast<int16_t>(pk0);

  // A tone is flagged when a2 falls below -11776.
  if (tr) s.td = 0;
  else s.td = a2p < -11776 ? 1 : 0;

  s.dms = static_cast<int16_t>(s.dms + ((fi - s.dms) >> 5));
  s.dml = static_cast<int16_t>(s.dml + (((fi << 2) - s.dml) >> 7));

  // A transition forces the fastest adaptation. Otherwise ap moves towards 0x200 while the signal
  // is small, tonal or changing (the short and long averages of F disagree by an eighth or more),
  // and decays towards 0 when it is not.
  if (tr) s.ap = 256;
  else if (y < 1536 || s.td == 1 || std::abs((s.dms << 2) - s.dml) >= (s.dml >> 3))
    s.ap = static_cast<int16_t>(s.ap + ((0x200 - s.ap) >> 4));
  else s.ap = static_cast<int16_t>(s.ap + ((-s.ap) >> 4));
}

inline int PredictZero(const G726State& s) {
  int sezi = FMult(s.b[0] >> 2, s.dq[0]);
  for (int i = 1; i < 6; ++i) sezi += FMult(s.b[i] >> 2, s.dq[i]);
  return sezi;
}

inline int PredictPole(const G726State& s) { return FMult(s.a[1] >> 2, s.sr[1]) + FMult(s.a[0] >> 2, s.sr[0]); }

template <class R>
inline int EncodeSample(G726State& s, int16_t sample) {
  // Drops to the coder's 14-bit domain.
  int sl = sample >> 2;
  // The predictor sums are 16-bit two's complement, wrapping as the
  // recommendation's arithmetic does.
  int sezi = static_cast<int16_t>(PredictZero(s));
  int sez = sezi >> 1;
  int se = static_cast<int16_t>(sezi + PredictPole(s)) >> 1;
  int d = sl - se;
  int y = StepSize(s);
  int i = Quantize<R>(d, y);
  // The top bit of the code is the sign of the difference.
  int dq = Reconstruct(i & (1 << (R::kBits - 1)), R::kDqln[i], y);
  int sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x7FFF) : se + dq);
  int dqsez = static_cast<int16_t>(sr + sez - se);
  Update(s, R::kBits, y, R::kWi[i], R::kFi[i], dq, sr, dqsez);
  return i;
}

template <class R>
inline int16_t DecodeSample(G726State& s, int code) {
  int i = code & ((1 << R::kBits) - 1);
  int sezi = static_cast<int16_t>(PredictZero(s));
  int sez = sezi >> 1;
  int se = static_cast<int16_t>(sezi + PredictPole(s)) >> 1;
  int y = StepSize(s);
  int dq = Reconstruct(i & (1 << (R::kBits - 1)), R::kDqln[i], y);
  int sr = static_cast<int16_t>(dq < 0 ? se - (dq & 0x7FFF) : se + dq);
  int dqsez = static_cast<int16_t>(sr - se + sez);
  Update(s, R::kBits, y, R::kWi[i], R::kFi[i], dq, sr, dqsez);
  // Returns to 16 bits, saturating.
  int out = sr * 4;
  return static_cast<int16_t>(out > 32767 ? 32767 : (out < -32768 ? -32768 : out));
}

template <class R>
void EncodeLoop(G726State& s, const int16_t* pcm, int n, uint8_t* codes) {
  // Works on a local copy and writes the state back once the whole block is done.
  G726State local = s;
  for (int k = 0; k < n; ++k) codes[k] = static_cast<uint8_t>(EncodeSample<R>(local, pcm[k]));
  s = local;
}

template <class R>
void DecodeLoop(G726State& s, const uint8_t* codes, int n, int16_t* pcm) {
  G726State local = s;
  for (int k = 0; k < n; ++k) pcm[k] = DecodeSample<R>(local, codes[k]);
  s = local;
}

}  // namespace

void G726Reset(G726State& s, int bits) {
  s = G726State{};
  // These starting values set the slow factor to 34816 >> 6 = 544, matching yu, and every stored
  // floating value to a positive zero.
  s.yl = 34816;
  s.yu = 544;
  for (int k = 0; k < 2; ++k) s.sr[k] = 32;
  for (int k = 0; k < 6; ++k) s.dq[k] = 32;
  s.bits = static_cast<int8_t>(bits);
}

void G726EncodeBlock(G726State& s, const int16_t* pcm, int n, uint8_t* codes) {
  switch (s.bits) {
    case 2: EncodeLoop<Rate16>(s, pcm, n, codes); break;
    case 3: EncodeLoop<Rate24>(s, pcm, n, codes); break;
    case 4: EncodeLoop<Rate32>(s, pcm, n, codes); break;
    case 5: EncodeLoop<Rate40>(s, pcm, n, codes); break;
    // An unsupported width leaves both the state and the codes untouched.
    default: break;
  }
}

void G726DecodeBlock(G726State& s, const uint8_t* codes, int n, int16_t* pcm) {
  switch (s.bits) {
    case 2: DecodeLoop<Rate16>(s, codes, n, pcm); break;
    case 3: DecodeLoop<Rate24>(s, codes, n, pcm); break;
    case 4: DecodeLoop<Rate32>(s, codes, n, pcm); break;
    case 5: DecodeLoop<Rate40>(s, codes, n, pcm); break;
    default: break;
  }
}

}  // namespace vyx::voice
