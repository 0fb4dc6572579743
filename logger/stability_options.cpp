// SPDX-License-Identifier: MIT
#include "stability_options.h"

#include "option_parsing.h"

#include <limits>

namespace freqcounter {

QList<QCommandLineOption> StabilityCommandLine::Options() const
{
    return QList<QCommandLineOption>{m_analyze,  m_input,           m_tau0,       m_format,
                                     m_taus,     m_confidence,      m_nominal,    m_run,
                                     m_fillGaps, m_exportFrequency, m_exportPhase} +
           m_extended.Options();
}

QList<const QCommandLineOption*> StabilityCommandLine::Single() const
{
    return QList<const QCommandLineOption*>{
               &m_analyze, &m_input, &m_tau0,     &m_format,          &m_taus,       &m_confidence,
               &m_nominal, &m_run,   &m_fillGaps, &m_exportFrequency, &m_exportPhase} +
           m_extended.Single();
}

// --input and --tau0: plain values, which only --analyze reads.
void StabilityCommandLine::ReadInput(const QCommandLineParser& parser,
                                     StabilityOptions& options) const
{
    if (!GivenOnlyWith(parser, m_input, parser.isSet(m_analyze), QStringLiteral("--analyze"))) {
        GivenOnlyWith(parser, m_tau0, false, QStringLiteral("--input"));
        return;
    }
    const qsizetype choice =
        ReadChoice(parser, m_input, stability::PlainInputChoices(), Qt::CaseSensitive);
    options.input = stability::PlainInputNames[static_cast<std::size_t>(choice)].input;
    if (parser.isSet(m_tau0))
        options.tau0 = ReadNumber(parser, m_tau0, QStringLiteral("seconds above 0"),
                                  [](double seconds) { return seconds > 0; });
    // The exports write a logged run's grid; plain values are such a file already.
    for (const QCommandLineOption* option : {&m_exportFrequency, &m_exportPhase}) {
        if (parser.isSet(*option))
            throw OptionError{QStringLiteral("--") + option->names().constFirst() +
                              QStringLiteral(" writes the slots of a logged CSV: it takes no "
                                             "--input.")};
    }
    // Plain values have one tau0 given: no runs to choose.
    if (parser.isSet(m_run))
        throw OptionError{QStringLiteral("--run chooses among the runs of a logged CSV: it takes "
                                         "no --input.")};
    // A phase block's "# stretch K: START, N values" line gives the gap
    // before it its length, but a new file, a stretch line of other values or
    // without START, stands for a gap of unknown length, kept as one slot
    // like a nan line's: the grid does not tell the two apart, and filling
    // would bridge gaps of any length.
    if (parser.isSet(m_fillGaps))
        throw OptionError{QStringLiteral(
            "--fill-gaps fills the gaps of a logged CSV, whose timestamps give each its length; "
            "it takes no --input: there a new file, or a \"# stretch\" line without the START "
            "of \"# stretch K: START, N values\" on phase, is a gap of unknown length, kept as "
            "one slot as a nan line is, and the two are not told apart.")};
}

StabilityOptions StabilityCommandLine::Read(const QCommandLineParser& parser,
                                            const QStringList& positional) const
{
    StabilityOptions options;
    if (parser.isSet(m_format)) {
        const QStringList formats{QStringLiteral("text"), QStringLiteral("csv"),
                                  QStringLiteral("json")};
        const qsizetype index = ReadChoice(parser, m_format, formats, Qt::CaseSensitive);
        stability::ParseReportFormat(formats[index], &options.format);
    }
    if (parser.isSet(m_taus)) {
        QString error;
        if (!stability::ParseTauChoice(parser.value(m_taus), &options.analysis.taus, &error))
            throw RefusedValue(m_taus,
                               QStringLiteral("octave, decade, all or ascending factors from 1 "
                                              "to %1 such as 1,10,100")
                                   .arg(stability::LargestFactor),
                               parser.value(m_taus));
    }
    if (parser.isSet(m_confidence))
        options.analysis.confidence =
            ReadNumber(parser, m_confidence, QStringLiteral("a probability between 0 and 1"),
                       [](double p) { return p > 0 && p < 1; });
    if (parser.isSet(m_nominal))
        options.analysis.nominal =
            ReadNumber(parser, m_nominal, QStringLiteral("a frequency in Hz above 0"),
                       [](double hz) { return hz > 0; });
    if (parser.isSet(m_run))
        options.analysis.run = static_cast<int>(
            ReadWholeNumber<qint64>(parser, m_run, 1, std::numeric_limits<int>::max()) - 1);
    if (parser.isSet(m_fillGaps))
        options.analysis.fillGaps = ReadWholeNumber<qint64>(parser, m_fillGaps, 0, 1'000'000);
    m_extended.Read(parser, &options.extended, &options.analysis);
    if (parser.isSet(m_exportFrequency))
        options.exportFrequency =
            ReadText(parser, m_exportFrequency, QStringLiteral("a file to write"));
    if (parser.isSet(m_exportPhase))
        options.exportPhase = ReadText(parser, m_exportPhase, QStringLiteral("a file to write"));
    ReadInput(parser, options);
    // The extended report works on a logged run's grid in hertz.
    if (options.input && options.extended.Asked())
        throw OptionError{QStringLiteral("--deviations, --remove-drift, --outliers, --from, --to, "
                                         "--dynamic and --psd take logged CSV files: not "
                                         "--input.")};
    if (parser.isSet(m_analyze)) {
        if (positional.isEmpty())
            throw OptionError{QStringLiteral("--analyze needs one or more CSV files.")};
        options.analyzeFiles = positional;
    } else if (!positional.isEmpty()) {
        throw OptionError{QStringLiteral("Unexpected argument '") + positional.front() +
                          QStringLiteral("'.")};
    }
    return options;
}

} // namespace freqcounter
