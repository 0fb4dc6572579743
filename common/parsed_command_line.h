// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace freqcounter {

// What a program's command line asks for: a run with its options, the help or
// version text, or a refusal with its one-line reason.
template <typename Options> struct ParsedCommandLine
{
    enum class Action
    {
        Run,
        Help,
        Version,
        Fail,
    };
    Action action = Action::Fail;
    Options options;
    // The help or version text, or why the command line is refused.
    QString text;
};

} // namespace freqcounter
