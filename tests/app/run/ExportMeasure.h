#pragma once
// The child side of the export measurements: with the arguments
// "--lumovar-measure-export" IDML FOLDER, runs IDML -> LaTeX into FOLDER
// (log job.log) and writes the process's peak resident bytes to peak.txt.
// The exit status, or -1 for any other command line.
int MeasureExportChild(int argc, char** argv);
