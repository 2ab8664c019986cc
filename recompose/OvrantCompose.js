(function () {
// The recomposition script: InDesign runs it through DoScript on a private
// document opened from the temporary package. The six routines below are
// placeholders until the script's flow, references, tables, source layout and
// turns are written; a run therefore fails inside InDesign and the pass saves
// its package without recomposition.
function ovrantFlow(doc, story, limit, phys) {
  throw new Error("Lumovar flow: recomposition script missing");
}
function ovrantTurns(doc, story, markers, opt, verify, state) {
  throw new Error("Lumovar turns: recomposition script missing");
}
function ovrantFontStatus(doc) {
  return "|0|-";
}
function ovrantSource(doc, story, targets, key, opt) {
  throw new Error("Lumovar physical: recomposition script missing");
}
function ovrantCompose(inputPath, outputPath, key, expected, options) {
  throw new Error("Lumovar: recomposition script missing");
}
function ovrantAttempt(inputPath, outputPath, key, expected, options, discard) {
  throw new Error("Lumovar: recomposition script missing");
}
