#pragma once
// The local font faces of our MTEF output: the font each face is written with
// and the predefined MTEF encoding its FONT_DEF declares. Constant data shared
// by the MTEF writer, the output validator and the reader; nothing else is
// shared between them.
#include <array>
#include <cstdint>
#include <string_view>

#include "mathconv/LatexMTEF.h"

// Indexed by TLocalFace; lfNone has no font.
inline constexpr std::array<std::u16string_view, 9> LocalFaceFontNames = {
    u"",                 // lfNone
    u"Arial",            // lfSans
    u"Courier New",      // lfMono
    u"Times New Roman",  // lfRoman
    u"Euclid Math One",  // lfCal
    u"Euclid Math Two",  // lfBB
    u"Euclid Fraktur",   // lfFrak
    u"Tahoma",           // lfTextSans
    u"Consolas",         // lfTextMono
};

// The encoding index each face declares (1 MTCode, 2 "Unknown"); indexed by TLocalFace.
inline constexpr std::array<int32_t, 9> LocalFaceEncodings = {0, 1, 1, 1, 2, 2, 2, 1, 1};

// The encodings MTEF 5 predefines, by index; 0 is unused.
inline constexpr std::array<std::u16string_view, 5> MTEFPredefinedEncodings = {
    u"", u"MTCode", u"Unknown", u"Symbol", u"MT Extra"};
