#pragma once

#include <QString>

#include <vector>

namespace freqcounter {

// One point of an Allan deviation plot.
struct AllanPoint
{
    qsizetype tau = 0;    // averaging time, in samples
    qsizetype terms = 0;  // differences of averages the estimate rests on
    double deviation = 0; // in the unit of the samples
};

// Statistics of a series of frequency readings: count, mean, standard
// deviation, extremes, and the overlapping Allan deviation.
//
// Numerically careful, since a counter's readings are large numbers with small
// differences (1e6 Hz that wanders by millihertz): the mean and variance are
// Welford's running updates, and the Allan deviation works on deviations from
// the first sample with compensated running sums, so that nothing subtracts
// two large, nearly equal numbers.
class ReadingStatistics
{
public:
    void Add(double value);

    qsizetype Count() const { return m_count; }
    double Mean() const { return m_first + m_meanDeviation; }
    // The sample standard deviation (n - 1); 0 with fewer than two samples.
    double StandardDeviation() const;
    double Minimum() const { return m_minimum; }
    double Maximum() const { return m_maximum; }

    // The overlapping Allan deviation of the samples taken as frequency
    // readings, averaged over tau samples:
    //   sigma^2(tau) = 1 / (2 (N - 2 tau + 1)) * sum over j of (mean_{j+tau} - mean_j)^2
    // where mean_j is the average of samples j .. j + tau - 1. Needs N >= 2 tau;
    // -1 otherwise.
    double OverlappingAllanDeviation(qsizetype tau) const;
    // At tau = 1, 2, 5, 10, 20, 50, 100 ... as far as there are samples.
    std::vector<AllanPoint> AllanDeviations() const;
    static std::vector<qsizetype> AllanTaus(qsizetype sampleCount);

private:
    std::vector<double> m_deviations; // each sample minus the first one
    double m_first = 0;
    qsizetype m_count = 0;
    double m_meanDeviation = 0;
    double m_sumSquares = 0; // Welford's M2
    double m_minimum = 0;
    double m_maximum = 0;
};

// The report printed at the end of a run: frames and readings, then the
// statistics of the valid readings (in Hz) and the Allan deviation table in Hz
// and as a fraction of the mean. `frameInterval` is the mean time between
// frames in seconds (0: unknown), which gives tau in seconds too.
QString FormatStatistics(const ReadingStatistics& statistics, qint64 frames, qint64 discardedBytes,
                         double frameInterval);

} // namespace freqcounter
