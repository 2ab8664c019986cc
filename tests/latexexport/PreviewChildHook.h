#pragma once
// A program that exports graphics is also the metafile preview child that
// the exporter starts (its own executable with the preview switch); test and
// fuzz programs become that child here, before their own main runs.
#include "latexexport/IdmlToLatexPreview.h"

namespace lumovar::test {

inline const bool kPreviewChildHook = [] {
  if (latexexport::IsMetafilePreviewCommandLine()) latexexport::RunMetafilePreviewAndExit();
  return true;
}();

}  // namespace lumovar::test
