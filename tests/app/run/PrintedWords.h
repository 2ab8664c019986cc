// The body text of a compiled document as words, from what pdftotext reads out
// of its PDF, so that two typesettings of one text can be compared word by word.
#pragma once

#include <string>
#include <vector>

namespace runtest {

// Splits pdftotext's output into pages at form feeds and returns the words of
// the body text, lower-cased, in reading order. Left out, on both sides of a
// comparison alike: page furniture (a line that recurs on at least three pages
// and on a third of them, such as running heads, footlines and beamer's
// navigation; a page number standing alone among a page's first or last two
// lines, and a line in capitals beside it, the running head of classes whose
// heads change from page to page) and overlay steps (a page whose words all recur, in order, on the
// next page: beamer prints one frame once per step). A word is a run of
// letters and digits (Latin, Greek and Cyrillic; combining accents dropped);
// punctuation, quotes, dashes and symbols separate words, typographic
// ligatures are spelled out, and a word hyphenated at a line end is joined
// (not before a capital, which begins a word of its own).
std::vector<std::string> BodyWords(const std::string& PdfText, int& Pages);

// The length of the longest common subsequence of two word lists.
size_t CommonWords(const std::vector<std::string>& A, const std::vector<std::string>& B);

}  // namespace runtest
