// SPDX-License-Identifier: MIT
// Equivalent degrees of freedom after C. A. Greenhall and W. J. Riley,
// "Uncertainty of stability variances based on finite differences" (35th
// PTTI, 2003), the total variances' from NIST SP 1065, section 5.3, Theo1's
// from its table 12, and HTOT's from Howe et al., "A total estimator of the
// Hadamard function used for GPS operations" (PTTI 2000).
#include "confidence.h"
#include "deviations.h"

#include <algorithm>
#include <cmath>

namespace freqcounter::stability {
namespace {

// Beyond this many lags the sum is evaluated on a coarser grid of lags.
constexpr int Jmax = 100;

// The generalized autocovariance of w, the integral of the phase, for noise
// alpha; t^k ln|t| is 0 at t = 0.
double Sw(double t, int alpha)
{
    const double a = std::abs(t);
    const double lnA = a > 0 ? std::log(a) : 0;
    switch (alpha) {
    case 2:
        return -a;
    case 1:
        return t * t * lnA;
    case 0:
        return a * a * a;
    case -1:
        return -std::pow(t, 4) * lnA;
    case -2:
        return -std::pow(a, 5);
    case -3:
        return std::pow(t, 6) * lnA;
    default:
        return std::pow(a, 7);
    }
}

// sw(t) = sign |t|^k (ln|t| when logarithmic) for noise alpha.
struct SwShape
{
    int k;
    double sign;
    bool logarithmic;
};

SwShape ShapeOf(int alpha)
{
    switch (alpha) {
    case 2:
        return {1, -1, false};
    case 1:
        return {2, 1, true};
    case 0:
        return {3, 1, false};
    case -1:
        return {4, -1, true};
    case -2:
        return {5, -1, false};
    case -3:
        return {6, 1, true};
    default:
        return {7, 1, false};
    }
}

// (a + h)^k + (a - h)^k - 2 a^k = 2 sum over even j >= 2 of C(k, j) a^(k-j) h^j,
// summed without the cancellation of the left-hand side.
double EvenBinomialSum(int k, double a, double h)
{
    double sum = 0;
    double binomial = 1; // C(k, j)
    for (int j = 1; j <= k; ++j) {
        binomial = binomial * (k - j + 1) / j;
        if (j % 2 == 0)
            sum += binomial * std::pow(a, k - j) * std::pow(h, j);
    }
    return 2 * sum;
}

// The autocovariance of the phase averaged over 1/F (in units of tau):
// F^2 [2 sw(t) - sw(t - 1/F) - sw(t + 1/F)]. Away from 0 the bracket is a
// second difference far smaller than its terms when F is large (F = m runs
// to millions), so it is expanded there rather than subtracted.
double Sx(double t, double F, int alpha)
{
    const double h = 1 / F;
    const double a = std::abs(t);
    if (a < 2 * h)
        return F * F * (2 * Sw(t, alpha) - Sw(t - h, alpha) - Sw(t + h, alpha));
    const SwShape shape = ShapeOf(alpha);
    double difference = EvenBinomialSum(shape.k, a, h);
    if (shape.logarithmic) {
        // ln(a +- h) = ln a + ln(1 +- u): the ln a part is the power's, the
        // rest a^k g(u) with g(u) = (1+u)^k ln(1+u) + (1-u)^k ln(1-u).
        const double u = h / a;
        const double g =
            std::pow(1 + u, shape.k) * std::log1p(u) + std::pow(1 - u, shape.k) * std::log1p(-u);
        difference = std::log(a) * difference + std::pow(a, shape.k) * g;
    }
    return -F * F * shape.sign * difference;
}

// The autocovariance of the d-th difference of that phase at lag t.
double Sz(double t, double F, int alpha, int d)
{
    const auto pair = [&](double k) { return Sx(t - k, F, alpha) + Sx(t + k, F, alpha); };
    switch (d) {
    case 1:
        return 2 * Sx(t, F, alpha) - pair(1);
    case 2:
        return 6 * Sx(t, F, alpha) - 4 * pair(1) + pair(2);
    default:
        return 20 * Sx(t, F, alpha) - 15 * pair(1) + 6 * pair(2) - pair(3);
    }
}

// sz^2(0) + 2 sum_{j=1}^{J-1} (1 - j/M) sz^2(j/S) + (1 - J/M) sz^2(J/S)
double BasicSum(int J, double M, double S, double F, int alpha, int d)
{
    const auto square = [&](double t) {
        const double z = Sz(t, F, alpha, d);
        return z * z;
    };
    double sum = square(0) + (1 - J / M) * square(J / S);
    for (int j = 1; j < J; ++j)
        sum += 2 * (1 - j / M) * square(j / S);
    return sum;
}

} // namespace

// Past Jmax lags, BasicSum / M is a Riemann sum over t = j/S in steps of
// 1/S of a function of t weighted by 1 - t/r, r = M/S: it depends on r
// alone but for the step. It is evaluated on Jmax lags at the same r (S and M
// scaled alike), which is within 0.1 % of the whole sum for the FM noises and
// a few per cent for the PM ones, at a cost that does not grow with m.
double GreenhallEdf(int alpha, int d, std::int64_t m, std::int64_t F, std::int64_t S,
                    std::int64_t N)
{
    const double L = static_cast<double>(m) / static_cast<double>(F) + static_cast<double>(m * d);
    if (static_cast<double>(N) < L)
        return 0;
    const double M = 1 + std::floor(static_cast<double>(S) * (static_cast<double>(N) - L) /
                                    static_cast<double>(m));
    const double J = std::min(M, static_cast<double>((d + 1) * S));
    const double f = static_cast<double>(F);
    const double sz0 = Sz(0, f, alpha, d);
    if (J <= Jmax) {
        return M * sz0 * sz0 /
               BasicSum(static_cast<int>(J), M, static_cast<double>(S), f, alpha, d);
    }
    const double r = M / static_cast<double>(S);
    const double scaledS = r >= d + 1 ? Jmax / static_cast<double>(d + 1) : Jmax / r;
    const double scaledM = r * scaledS;
    return scaledM * sz0 * sz0 / BasicSum(Jmax, scaledM, scaledS, f, alpha, d);
}

namespace {

struct Coefficients
{
    double b;
    double c;
};

// SP 1065's b and c of the total variance's b (T / tau) - c, for FM noise.
Coefficients TotalVarianceCoefficients(Noise noise)
{
    switch (noise) {
    case Noise::FlickerFm:
        return {1.17, 0.22};
    case Noise::RandomWalkFm:
        return {0.93, 0.36};
    default:
        return {1.50, 0};
    }
}

int Alpha(const EdfInputs& in)
{
    return static_cast<int>(in.noise);
}

} // namespace

// N: the phase points of one series with `terms` terms of the deviation.
namespace edf {

double Adev(const EdfInputs& in)
{
    return GreenhallEdf(Alpha(in), 2, in.m, in.m, 1, 1 + 2 * in.m + (in.terms - 1) * in.m);
}

double Oadev(const EdfInputs& in)
{
    return GreenhallEdf(Alpha(in), 2, in.m, in.m, in.m, in.terms + 2 * in.m);
}

double Mdev(const EdfInputs& in)
{
    return GreenhallEdf(Alpha(in), 2, in.m, 1, in.m, in.terms + 3 * in.m - 1);
}

double Hdev(const EdfInputs& in)
{
    return GreenhallEdf(Alpha(in), 3, in.m, in.m, 1, 1 + 3 * in.m + (in.terms - 1) * in.m);
}

double Ohdev(const EdfInputs& in)
{
    return GreenhallEdf(Alpha(in), 3, in.m, in.m, in.m, in.terms + 3 * in.m);
}

double Totdev(const EdfInputs& in)
{
    const std::int64_t m = in.m;
    if (Alpha(in) > 0) {
        // No published coefficients for PM noise, where the total variance
        // is at least as sure as the overlapping Allan variance it extends.
        const std::int64_t allanTerms = in.readings - in.stretches * (2 * m - 1);
        EdfInputs allan = in;
        allan.terms = std::max<std::int64_t>(1, allanTerms);
        return Oadev(allan);
    }
    const Coefficients k = TotalVarianceCoefficients(in.noise);
    const double edf = k.b * static_cast<double>(in.readings) / static_cast<double>(m) -
                       k.c * static_cast<double>(in.stretches);
    return std::max(edf, 1.0);
}

double Mtot(const EdfInputs& in)
{
    double b = 1.10;
    double c = 1.2;
    switch (in.noise) {
    case Noise::WhitePm:
        b = 1.90, c = 2.1;
        break;
    case Noise::FlickerPm:
        b = 1.20, c = 1.40;
        break;
    case Noise::WhiteFm:
        break;
    case Noise::FlickerFm:
        b = 0.85, c = 0.50;
        break;
    case Noise::RandomWalkFm:
        b = 0.75, c = 0.31;
        break;
    }
    const std::int64_t N = in.readings + 1;
    return std::max(0.0, b * static_cast<double>(N) / static_cast<double>(in.m) - c);
}

double Htot(const EdfInputs& in)
{
    double b0 = 0;
    double b1 = 0;
    switch (in.noise) {
    case Noise::WhiteFm:
        b0 = 0.559, b1 = 1.004;
        break;
    case Noise::FlickerFm:
        b0 = 0.868, b1 = 1.140;
        break;
    case Noise::RandomWalkFm:
        b0 = 0.938, b1 = 1.696;
        break;
    case Noise::FlickerPm:
    case Noise::WhitePm:
        break;
    }
    if (in.m < 16 || b0 == 0)
        return Ohdev(in);
    const double ratio = static_cast<double>(in.readings) / static_cast<double>(in.m);
    return ratio / (b0 + b1 / ratio);
}

double Theo1(const EdfInputs& in)
{
    const double N = static_cast<double>(in.readings + 1);
    const double r = 0.75 * static_cast<double>(in.m);
    double edf = 0;
    switch (in.noise) {
    case Noise::WhitePm:
        edf = 0.86 * (N + 1) * (N - 4 * r / 3) / (N - r) * (r / (r + 1.14));
        break;
    case Noise::FlickerPm:
        edf = (4.798 * N * N - 6.374 * N * r + 12.387 * r) / (std::sqrt(r + 36.6) * (N - r)) *
              (r / (r + 0.3));
        break;
    case Noise::WhiteFm:
        edf = ((4.1 * N + 0.8) / r - (3.1 * N + 6.5) / N) *
              (std::pow(r, 1.5) / (std::pow(r, 1.5) + 5.2));
        break;
    case Noise::FlickerFm:
        edf = (2 * N * N - 1.3 * N * r - 3.5 * r) / (N * r) * (r * r * r / (r * r * r + 2.3));
        break;
    case Noise::RandomWalkFm: {
        const double a = 4.4 * N - 1;
        edf = (4.4 * N - 2) / (2.9 * r) * (a * a - 8.6 * r * a + 11.4 * r * r) /
              ((4.4 * N - 3) * (4.4 * N - 3));
        break;
    }
    }
    return std::max(0.0, edf);
}

double None(const EdfInputs&)
{
    return 0;
}

} // namespace edf

double DeviationEdf(Deviation deviation, Noise noise, std::int64_t m, std::int64_t terms,
                    std::int64_t stretches, std::int64_t slotsUsed)
{
    if (terms < 1)
        return 0;
    return RowOf(deviation).edf(EdfInputs{noise, m, terms, stretches, slotsUsed});
}

} // namespace freqcounter::stability
