// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace freqcounter::viewer {

// What a key of the viewer's window does.
enum class Command
{
    SaveView,
    ExportPng,
    ExportSvg,
    ExportTable,
    EndRun,
    Quit,
    Follow,
    ZoomIn,
    ZoomOut,
    PanLeft,
    PanRight,
    NextDeviation,
    DeviationInHertz,
    NextFrequencyScale,
    ClearStretch,
    ShowHistogram,
    ShowPhase,
    ShowDynamic,
    ShowSpectrum,
    RemoveDrift,
    NextDriftModel,
    ShowShortcuts,
};

enum class Menu
{
    File,
    View,
    Help,
};

// One of the window's menu entries with its key: the menus and the help text
// are both made from this table.
struct Shortcut
{
    Command command;
    Menu menu;
    const char* keys;     // as QKeySequence writes them portably
    const char* menuText; // with its mnemonic
    const char* help;     // for --help and the Help menu
};

inline constexpr Shortcut Shortcuts[] = {
    {Command::Follow, Menu::View, "F", "&Follow the run",
     "follow the run again (after zoom or pan)"},
    {Command::ZoomIn, Menu::View, "+", "Zoom &in", "zoom the time plot in"},
    {Command::ZoomOut, Menu::View, "-", "Zoom &out", "zoom the time plot out"},
    {Command::PanLeft, Menu::View, "Left", "Pan &left", "pan the time plot back in time"},
    {Command::PanRight, Menu::View, "Right", "Pan &right", "pan the time plot on in time"},
    {Command::NextDeviation, Menu::View, "D", "Next &deviation", "deviation: the next kind"},
    {Command::DeviationInHertz, Menu::View, "H", "Deviation in &hertz",
     "deviation: fractional or in hertz"},
    {Command::SaveView, Menu::File, "Ctrl+S", "&Save view...",
     "save the view (sources, range, deviation, unit) as JSON"},
    {Command::NextFrequencyScale, Menu::View, "O", "Frequency &offset",
     "time plot: hertz, or the offset from f0 in ppm, ppb, ppt"},
    {Command::ClearStretch, Menu::View, "Esc", "&Whole run's deviation",
     "the deviation of the whole run again, after Shift+drag chose a stretch"},
    {Command::ShowHistogram, Menu::View, "G", "Histo&gram",
     "a histogram of the readings shown, under the time plot, or not"},
    {Command::ShowPhase, Menu::View, "P", "&Phase",
     "the phase (time error) of the readings shown, each stretch from 0, or not"},
    {Command::ShowDynamic, Menu::View, "Y", "D&ynamic deviation",
     "the deviation over sliding windows of the first trace shown, as an image, or not"},
    {Command::ShowSpectrum, Menu::View, "S", "Spectr&um",
     "the spectrum S_y(f) of each trace with its fitted power-law levels, or not"},
    {Command::RemoveDrift, Menu::View, "R", "Remove the dri&ft",
     "fit the drift, draw it over the readings and take it off before the deviations, or not"},
    {Command::NextDriftModel, Menu::View, "M", "Drift &model",
     "the drift fitted: linear, quadratic or log (aging)"},
    {Command::ExportPng, Menu::File, "Ctrl+E", "Export plots as &PNG...",
     "export the plots as PNG"},
#ifdef FREQCOUNTER_SVG_EXPORT
    {Command::ExportSvg, Menu::File, "Ctrl+Shift+E", "Export plots as &SVG...",
     "export the plots as SVG"},
#endif
    {Command::ExportTable, Menu::File, "Ctrl+T", "Export deviation &table...",
     "export the deviation table as CSV"},
    {Command::EndRun, Menu::File, "Ctrl+Shift+R", "&End the run",
     "end the run of --port: the logger stops and its report shows"},
    {Command::Quit, Menu::File, "Ctrl+Q", "&Quit", "quit (ends the logger of --port cleanly)"},
    {Command::ShowShortcuts, Menu::Help, "F1", "&Keyboard shortcuts", "these keys"},
};

// The keys (and the mouse's part), as --help and the Help menu list them.
QString ShortcutsText();

} // namespace freqcounter::viewer
