#pragma once

#include <vector>

// Filters for taking a signal from a host rate to 48 kHz and back with two 5-point
// Lagrange interpolators (as juce::LagrangeInterpolator runs them): the host-rate FIRs
// around them, and the interpolators' own averaged responses they are designed from.
// For preparation: they allocate and take milliseconds.
namespace conversion
{
// Above this host rate the conversion FIRs also low-pass at 24 kHz (28 kHz, where their
// stop band starts, is then below the host's Nyquist frequency).
constexpr double lowPassAbove = 56000.0;
constexpr int shortTaps = 17; // the equalisers at and below lowPassAbove

// Response that juce::LagrangeInterpolator (5 points, nodes two below to two above the
// input sample before the output instant) gives a tone at `cycles` per input sample when
// it steps by `speed` input samples per output sample: the mean over the fractional
// offsets it actually visits of their fractional-delay responses, referred to the ideal
// delay. At an integer speed it only visits offset 0 (no loss at all); at a speed of 1/2
// it alternates 0 and 1/2; at most others the offsets cover the unit interval.
struct LagrangeResponse
{
    std::vector<double> offsets;
    std::vector<double> weights; // per offset, the five Lagrange weights of nodes -2 ... 2

    explicit LagrangeResponse (double speed);

    double magnitude (double cycles) const;
};

// Linear-phase FIR at `rate` that undoes the treble loss of a Lagrange interpolator
// reading `lagrangeRate` at `speed` up to 20 kHz and, above lowPassAbove, cuts at 24 kHz:
// flat to 20 kHz, more than 90 dB down from 28 kHz on (what would fold below 20 kHz at
// 48 kHz, and the first images of the 48 kHz output). Kaiser-windowed frequency-sampling
// design; at lower rates a short 17-tap equaliser.
std::vector<float> designConversionFilter (double rate, double lagrangeRate, double speed);

// Weight that juce::LagrangeInterpolator gives an input sample lying s input samples
// before the instant it interpolates: its five nodes run from two below to two above the
// sample before the instant, so s lies in [-2, 3); 0 elsewhere.
double lagrangeWeight (double s) noexcept;

// Impulse response, in host samples from lag 0, of the two interpolators in a row (the
// model stage copying), averaged over the phases they run through: the part of the chain
// that leaves a tone at its own frequency. Below 48 kHz it includes the first
// interpolator's images that the second folds back onto the tone, which undo part of
// their treble loss (at 32 kHz half of it), so the losses of the two alone overstate it.
//
// Model sample n is taken at host position n * ratio - 2, and host output t at model
// position t / ratio - 2 - primed (two nodes behind the newest sample in each, and the
// primed samples in front of the first model sample). The response to an impulse at host
// sample i then depends only on the phase d = frac (-i / ratio): at lag m it is the sum
// over model positions x = n + d of w (ratio * x - 2) * w (m / ratio - 2 - primed - x).
// The phases are k / q for 48000 / rate = p / q in lowest terms, or spread evenly when
// that pattern is long (or the rate not whole).
std::vector<double> averagedChainResponse (double rate, int primed);

// Amplitude of a symmetric FIR at `cycles` per sample (signed, its linear phase removed).
double firAmplitude (const std::vector<float>& taps, double cycles);

// Output equaliser for a host rate without the low-pass: the 17 symmetric taps whose
// amplitude, times what reaches them (the input FIR's amplitude times the interpolators'
// averaged response), comes closest in least squares to 1 up to `flatTop` and, above it,
// to what holding the correction of flatTop would give, never more than 1 (the chain
// keeps falling there), weighted 0.3 so that the flat band comes first.
std::vector<float> designOutputEqualiser (double rate, int primed, const std::vector<float>& inputFilter, double flatTop);
} // namespace conversion
