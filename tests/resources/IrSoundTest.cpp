// The committed cabinet responses sound like close-miked closed-back 4x12 cabinets:
// box resonance with little below it, presence, a steep top end, a short decay, and
// the V30 brighter and more aggressive than the Greenback.

#include "IrFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace irtest;

namespace
{
const double kPi = 3.14159265358979323846;

// |X(f)|^2 of the response by direct summation (any frequency, no FFT grid).
double powerAt (const std::vector<float>& x, double hz)
{
    const double w = 2.0 * kPi * hz / kRate;
    double re = 0.0, im = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        re += x[n] * std::cos (w * double (n));
        im -= x[n] * std::sin (w * double (n));
    }
    return re * re + im * im;
}

// Level in dB, power-averaged over a sixth of an octave around hz: a stand-in for what
// the ear hears, not fooled by single breakup notches.
double levelDb (const std::vector<float>& x, double hz)
{
    double sum = 0.0;
    const int points = 9;
    for (int i = 0; i < points; ++i)
        sum += powerAt (x, hz * std::pow (2.0, (i - (points - 1) / 2.0) / (12.0 * (points - 1) / 2.0)));
    return 10.0 * std::log10 (sum / points + 1e-30);
}

struct Peak
{
    double hz, db;
};

Peak peakBetween (const std::vector<float>& x, double lo, double hi)
{
    Peak best { lo, -1e9 };
    for (double hz = lo; hz <= hi; hz *= std::pow (2.0, 1.0 / 48.0))
    {
        const double db = levelDb (x, hz);
        if (db > best.db)
            best = { hz, db };
    }
    return best;
}

// Mean of the smoothed level over 200 Hz..4 kHz, the band a guitarist hears as "the sound".
double midDb (const std::vector<float>& x)
{
    double sum = 0.0;
    const int points = 48;
    for (int j = 0; j < points; ++j)
        sum += levelDb (x, 200.0 * std::pow (20.0, j / double (points - 1)));
    return sum / points;
}

// Frequency below which half of the response's energy lies (linear grid to Nyquist).
double medianEnergyHz (const std::vector<float>& x)
{
    std::vector<double> p;
    for (double hz = 10.0; hz < kRate / 2; hz += 25.0)
        p.push_back (powerAt (x, hz));
    const double total = std::accumulate (p.begin(), p.end(), 0.0);
    double run = 0.0;
    for (size_t i = 0; i < p.size(); ++i)
        if ((run += p[i]) >= 0.5 * total)
            return 10.0 + 25.0 * double (i);
    return kRate / 2;
}

// Time in ms at which the backward-integrated energy (Schroeder curve) is 60 dB down.
double decay60Ms (const std::vector<float>& x)
{
    std::vector<double> remaining (x.size() + 1, 0.0);
    for (size_t n = x.size(); n-- > 0;)
        remaining[n] = remaining[n + 1] + double (x[n]) * x[n];
    for (size_t n = 0; n < x.size(); ++n)
        if (remaining[n] <= remaining[0] * 1e-6)
            return 1000.0 * double (n) / kRate;
    return 1e9;
}

std::vector<float> load (const IrFile& f)
{
    return samplesOf (readBytes (f.fileName));
}
} // namespace

class IrSound : public ::testing::TestWithParam<IrFile>
{
protected:
    void SetUp() override
    {
        x = load (GetParam());
        ASSERT_EQ (x.size(), kFrames);
    }
    std::vector<float> x;
};

TEST_P (IrSound, ResonatesAroundOneHundredHertzWithLittleBelowSeventy)
{
    const Peak resonance = peakBetween (x, 60.0, 250.0);
    EXPECT_GE (resonance.hz, 85.0);
    EXPECT_LE (resonance.hz, 125.0);
    EXPECT_LE (levelDb (x, 50.0), resonance.db - 12.0) << "too much below the box resonance";
    EXPECT_LE (levelDb (x, 30.0), resonance.db - 30.0);
    EXPECT_GE (resonance.db, midDb (x) - 3.0) << "the low end has no body";
}

TEST_P (IrSound, RollsOffSteeplyAboveFiveKilohertz)
{
    const double mid = midDb (x);
    EXPECT_LE (levelDb (x, 8000.0), mid - 20.0);
    EXPECT_LE (levelDb (x, 10000.0), mid - 30.0);
    EXPECT_LE (levelDb (x, 16000.0), mid - 50.0);
}

TEST_P (IrSound, DecaysSixtyDecibelsWellWithinTheFile)
{
    EXPECT_LE (decay60Ms (x), 100.0);
}

TEST_P (IrSound, StartsFromSilenceRisesStraightToThePeakAndSettlesQuickly)
{
    const size_t peak = GetParam().peakFrame;
    // A causal, minimum-phase-like onset: no pre-ringing, just a band-limited rise.
    EXPECT_LT (std::abs (x[0]), 0.05f);
    for (size_t n = 1; n <= peak; ++n)
        EXPECT_GE (x[n], x[n - 1]) << "the onset does not rise steadily at sample " << n;

    double total = 0.0, early = 0.0;
    for (size_t n = 0; n < x.size(); ++n)
    {
        const double e = double (x[n]) * x[n];
        total += e;
        if (n < peak + size_t (0.003 * kRate))
            early += e;
    }
    EXPECT_GE (early / total, 0.9) << "less than 90 % of the energy in the first 3 ms after the peak";
}

INSTANTIATE_TEST_SUITE_P (Cabinets, IrSound, ::testing::ValuesIn (kIrFiles),
                          [] (const ::testing::TestParamInfo<IrFile>& p)
                          { return caseName (p.param); });

TEST (IrCharacter, V30IsBrighterWithMoreAggressiveUpperMidsThanGreenback)
{
    const auto v30 = load (kIrFiles[0]);
    const auto greenback = load (kIrFiles[1]);
    ASSERT_EQ (v30.size(), kFrames);
    ASSERT_EQ (greenback.size(), kFrames);

    const Peak v30Presence = peakBetween (v30, 1500.0, 5000.0);
    EXPECT_GE (v30Presence.hz, 2500.0);
    EXPECT_LE (v30Presence.hz, 4000.0);
    const double v30Mid = midDb (v30), gbMid = midDb (greenback);
    const Peak gbPresence = peakBetween (greenback, 1500.0, 5000.0);
    EXPECT_GT (v30Presence.db - v30Mid, gbPresence.db - gbMid + 2.0) << "V30 presence peak not stronger";

    EXPECT_GT (medianEnergyHz (v30), medianEnergyHz (greenback)) << "V30 not brighter";
    EXPECT_LT (levelDb (greenback, 5000.0) - gbMid, levelDb (v30, 5000.0) - v30Mid - 3.0)
        << "Greenback does not roll off earlier";
}
