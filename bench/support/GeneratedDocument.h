#pragma once
// A generated LaTeX project that grows with a scale factor, for the run
// benchmarks: at 1x 1,280 paragraphs, 640 inline formulas (one in every other
// paragraph, ten kinds in turn), a displayed formula in every fiftieth
// paragraph and 32 pictures, each its own copy of one small JPEG. At 4x and
// 16x everything is that many times more, so a cost per formula that stays
// flat shows a run linear in the document.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumovar::bench {

struct TGeneratedDocument {
  std::string Tex;  // the main file
  int64_t Formulas = 0;
  int64_t Pictures = 0;
};

// The ten kinds of formula, in turn.
inline constexpr const char* GeneratedFormulas[] = {
    "x^2+y^2=z^2",
    "\\frac{a+b}{c-d}",
    "\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}",
    "\\alpha\\beta+\\sqrt[3]{\\lambda}",
    "\\int_0^1 f(x)\\,dx",
    "\\lim_{x\\to 0}\\frac{\\sin x}{x}=1",
    "e^{i\\pi}+1=0",
    "\\binom{n}{k}=\\frac{n!}{k!(n-k)!}",
    "\\left(\\frac{1}{2}\\right)^{n}",
    "f'(x)=\\sum_{k\\geq 0} a_k x^k",
};

inline TGeneratedDocument GeneratedDocument(const std::filesystem::path& Dir, int64_t Scale,
                                            const std::filesystem::path& Picture) {
  namespace fs = std::filesystem;
  fs::create_directories(Dir);
  TGeneratedDocument Doc;
  std::string Body;
  const int64_t Paragraphs = 1280 * Scale;
  for (int64_t P = 0; P < Paragraphs; ++P) {
    Body += "Paragraph " + std::to_string(P) + " says something about the subject at hand, in plain words";
    if (P % 2 == 0) Body += " with $" + std::string(GeneratedFormulas[Doc.Formulas++ % 10]) + "$";
    Body += ".\n\n";
    if (P % 50 == 25) {
      Body += "\\[ " + std::string(GeneratedFormulas[(P / 50) % 10]) + " \\]\n\n";
      ++Doc.Formulas;
    }
    if (P % 40 == 20) {
      const std::string Name = "pic" + std::to_string(Doc.Pictures++) + ".jpg";
      fs::copy_file(Picture, Dir / Name, fs::copy_options::overwrite_existing);
      Body += "\\includegraphics{" + Name + "}\n\n";
    }
  }
  Doc.Tex = (Dir / "main.tex").string();
  std::ofstream(Doc.Tex, std::ios::binary) << "\\documentclass{article}\n\\usepackage{graphicx}\n\\begin{document}\n"
                                           << Body << "\\end{document}\n";
  return Doc;
}

}  // namespace lumovar::bench
