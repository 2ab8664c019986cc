#pragma once
// One conversion in either direction, exactly as the conversion task runs it:
// input checks, the pipeline, the outcome line; raises (after its log line) on
// failure.
//
// The folder app/, unit by unit:
// program entry, main window (Qt 6), conversion thread, pipelines; a static
// library `app` of everything but `main.cpp`. `OvrantTask`: `TOvrantTask` runs
// one job (a conversion or the PDF comparison; the job and the log are
// injectable) on a 16 MiB-stack thread, wires the log's hooks to itself, meets
// the window in the atomic phase word, queues the last 500 lines and counts
// errors and warnings. `OvrantVisual`: the PDF comparison job, which refuses at
// its engine on this platform. `uMain`: `TMainForm`, the Qt Widgets window
// (four panels laid out in pixels at 96 dpi inside a scroll area, controls in
// layouts), which only builds, lays out and forwards; its dialogs and shell go
// through `IOvrantDialogs` (`OvrantDialogs`), its tasks and story listing
// through factories, so tests script them. `main.cpp`: the worker check,
// `--version`/`--help`, a clear exit without a display (naming the display that
// could not be opened), then the window; termination signals reach the event
// loop through a pipe, stop a running job first and save the settings without
// asking anything. `uMainTexts`: the window's captions, text hints and hints in
// English and Russian as one table by control name, and the English reading of
// job messages by their Russian beginnings. `uMainLogic`: what the window
// decides without widgets (texts in both languages, the log panel's feed, the
// outcome table of a finished job, the replace question, the panel layout, the
// story menu's captions). `OvrantEngine`: the template stories
// (`ReadTemplateStories` chooses the pass's story and measures its frames, or
// lists the placed stories for the menu; `ListTemplateStories`), the input
// checks (`RequireInputFile`, `RequireOutputFolder`, `FilesDiffer`,
// `RequireNameFits`: the output's temporary names within the file system's name
// and path limits) and both pipelines; `OvrantRun`: `RunConversion`, the one
// entry of a conversion (checks, output folder, math engine, pipeline, outcome
// line; `ConvertLatexToIdml` with its one fallback from recomposition to a
// plain save, `BuildIdml` in its fixed step order, `ReuseResources` for the
// second pass, `LogIdmlStatistics`).
#include <string>

#include "foundation/OvrantLog.h"
#include "foundation/OvrantSettings.h"

void RunConversion(TOvrantSettings Settings, bool ToIdml, TOvrantLog& Log, std::string& SavedPath);
// The same with the log as a pointer: a null log raises EArgumentNilException "Log".
void RunConversion(TOvrantSettings Settings, bool ToIdml, TOvrantLog* Log, std::string& SavedPath);
