#!/usr/bin/env python3
"""Generates mathconv/SymbolNameData.inc: the symbol name tables of the
converter and the split table of the Mathematical Alphanumeric Symbols block.

Run once by hand when the tables change; the output is checked in, so the build
needs neither TeX nor Python:

    python3 scripts/gen-math-tables.py [path/to/unicode-math-table.tex]

Sources:
- the classic LaTeX/AMS names and the extra unicode-math aliases, listed below
  with their code points;
- the order of the unicode-math names, listed below; their code points come
  from unicode-math-table.tex as Debian's texlive-latex-recommended ships it
  (the 2019 release), except three names that the 2019 file lacks and that
  later releases give (LATER_NAMES);
- the names of the styled letters and digits (U+1D400-U+1D7FF) from the same
  file, their base characters and alphabets from Python's unicodedata.
"""
import os
import re
import subprocess
import sys
import unicodedata

# name:code of the classic table, in lookup order (the first name of a code wins).
CLASSIC = """
alpha:03B1 beta:03B2 gamma:03B3 delta:03B4 epsilon:03F5 varepsilon:03B5 zeta:03B6 eta:03B7
theta:03B8 vartheta:03D1 iota:03B9 kappa:03BA varkappa:03F0 lambda:03BB mu:03BC nu:03BD xi:03BE
pi:03C0 varpi:03D6 rho:03C1 varrho:03F1 sigma:03C3 varsigma:03C2 tau:03C4 upsilon:03C5 phi:03D5
varphi:03C6 chi:03C7 psi:03C8 omega:03C9 Gamma:0393 Delta:0394 Theta:0398 Lambda:039B Xi:039E
Pi:03A0 Sigma:03A3 Upsilon:03A5 Phi:03A6 Psi:03A8 Omega:03A9 pm:00B1 mp:2213 times:00D7 div:00F7
cdot:22C5 ast:2217 star:22C6 circ:2218 bullet:2022 oplus:2295 ominus:2296 otimes:2297
oslash:2298 odot:2299 dagger:2020 ddagger:2021 amalg:2A3F cap:2229 cup:222A uplus:228E
sqcap:2293 sqcup:2294 vee:2228 wedge:2227 setminus:2216 wr:2240 leq:2264 geq:2265 neq:2260
equiv:2261 approx:2248 simeq:2243 sim:223C cong:2245 propto:221D ll:226A gg:226B prec:227A
succ:227B preceq:227C succeq:227D subset:2282 supset:2283 subseteq:2286 supseteq:2287
sqsubset:228F sqsupset:2290 sqsubseteq:2291 sqsupseteq:2292 in:2208 notin:2209 ni:220B
vdash:22A2 dashv:22A3 models:22A8 perp:22A5 parallel:2225 mid:2223 bowtie:22C8 asymp:224D
doteq:2250 smile:2323 frown:2322 nleq:2270 ngeq:2271 nsubseteq:2288 nsupseteq:2289
nparallel:2226 nmid:2224 forall:2200 exists:2203 nexists:2204 neg:00AC emptyset:2205 infty:221E
partial:2202 nabla:2207 hbar:210F ell:2113 wp:2118 Re:211C Im:2111 aleph:2135 beth:2136
gimel:2137 daleth:2138 top:22A4 bot:22A5 angle:2220 triangle:25B3 therefore:2234 because:2235
prime:2032 backprime:2035 imath:0131 jmath:0237 ldots:2026 cdots:22EF vdots:22EE ddots:22F1
leftarrow:2190 rightarrow:2192 leftrightarrow:2194 Leftarrow:21D0 Rightarrow:21D2
Leftrightarrow:21D4 longleftarrow:27F5 longrightarrow:27F6 longleftrightarrow:27F7
Longleftarrow:27F8 Longrightarrow:27F9 Longleftrightarrow:27FA mapsto:21A6 longmapsto:27FC
hookleftarrow:21A9 hookrightarrow:21AA uparrow:2191 downarrow:2193 updownarrow:2195 Uparrow:21D1
Downarrow:21D3 Updownarrow:21D5 nearrow:2197 searrow:2198 swarrow:2199 nwarrow:2196
leftharpoonup:21BC leftharpoondown:21BD rightharpoonup:21C0 rightharpoondown:21C1
rightleftharpoons:21CC leftrightharpoons:21CB leadsto:21DD langle:27E8 rangle:27E9 lfloor:230A
rfloor:230B lceil:2308 rceil:2309 Vert:2016 backslash:005C clubsuit:2663 diamondsuit:2662
heartsuit:2661 spadesuit:2660 surd:221A flat:266D natural:266E sharp:266F degree:00B0
checkmark:2713
"""

# Names of the unicode-math rows that precede the aliases, in table order.
UNICODE_MATH_NAMES = """
mathsterling mathyen mathsection mathparagraph cdotp matheth Zbar notaccent mupAlpha mupBeta
mupGamma mupDelta mupEpsilon mupZeta mupEta mupTheta mupIota mupKappa mupLambda mupMu mupNu
mupXi mupOmicron mupPi mupRho mupSigma mupTau mupUpsilon mupPhi mupChi mupPsi mupOmega mupalpha
mupbeta mupgamma mupdelta mupvarepsilon mupzeta mupeta muptheta mupiota mupkappa muplambda mupmu
mupnu mupxi mupomicron muppi muprho mupvarsigma mupsigma muptau mupupsilon mupvarphi mupchi
muppsi mupomega mupvartheta mupphi mupvarpi upDigamma updigamma mupvarkappa mupvarrho
mupvarTheta mupepsilon upbackepsilon mathhyphen horizbar twolowline smblkcircle enleadertwodots
unicodeellipsis dprime trprime backdprime backtrprime caretinsert Exclam tieconcat hyphenbullet
fracslash Question closure qprime euro enclosecircle enclosesquare enclosediamond
enclosetriangle BbbC Eulerconst mscrg mscrH mfrakH BbbH Planckconst hslash mscrI mscrL BbbN BbbP
BbbQ mscrR BbbR BbbZ mho mfrakZ turnediota Angstrom mscrB mfrakC mscre mscrE mscrF Finv mscrM
mscro Bbbpi Bbbgamma BbbGamma BbbPi Bbbsum Game sansLturned sansLmirrored Yup mitBbbD mitBbbd
mitBbbe mitBbbi mitBbbj PropertyLine upand nleftarrow nrightarrow leftwavearrow rightwavearrow
twoheadleftarrow twoheaduparrow twoheadrightarrow twoheaddownarrow leftarrowtail rightarrowtail
mapsfrom mapsup mapsdown updownarrowbar looparrowleft looparrowright leftrightsquigarrow
nleftrightarrow downzigzagarrow Lsh Rsh Ldsh Rdsh linefeed carriagereturn curvearrowleft
curvearrowright barovernorthwestarrow barleftarrowrightarrowbar acwopencirclearrow
cwopencirclearrow upharpoonright upharpoonleft downharpoonright downharpoonleft rightleftarrows
updownarrows leftrightarrows leftleftarrows upuparrows rightrightarrows downdownarrows
nLeftarrow nLeftrightarrow nRightarrow Nwarrow Nearrow Searrow Swarrow Lleftarrow Rrightarrow
leftsquigarrow rightsquigarrow nHuparrow nHdownarrow leftdasharrow updasharrow rightdasharrow
downdasharrow barleftarrow rightarrowbar leftwhitearrow upwhitearrow rightwhitearrow
downwhitearrow whitearrowupfrombar circleonrightarrow downuparrows rightthreearrows nvleftarrow
nvrightarrow nvleftrightarrow nVleftarrow nVrightarrow nVleftrightarrow leftarrowtriangle
rightarrowtriangle leftrightarrowtriangle complement varnothing increment smallin nni smallni
QED prod coprod sum minus dotplus divslash vysmwhtcircle vysmblkcircle sqrt cuberoot fourthroot
rightangle measuredangle sphericalangle int iint iiint oint oiint oiiint intclockwise
varointclockwise ointctrclockwise mathratio Colon dotminus dashcolon dotsminusdots
kernelcontraction backsim invlazys sinewave nsim eqsim nsime sime nsimeq simneqq ncong napprox
approxeq approxident backcong Bumpeq bumpeq Doteq fallingdotseq risingdotseq coloneq eqcolon
eqcirc circeq arceq wedgeq veeeq stareq triangleq eqdef measeq questeq ne nequiv Equiv leqq geqq
lneqq gneqq between nasymp nless ngtr lesssim gtrsim nlesssim ngtrsim lessgtr gtrless nlessgtr
ngtrless preccurlyeq succcurlyeq precsim succsim nprec nsucc nsubset nsupset subsetneq supsetneq
cupleftarrow cupdot circledcirc circledast circledequal circleddash boxplus boxminus boxtimes
boxdot assert vDash Vdash Vvdash VDash nvdash nvDash nVdash nVDash prurel scurel vartriangleleft
vartriangleright trianglelefteq trianglerighteq origof imageof multimap hermitmatrix intercal
veebar barwedge barvee measuredrightangle varlrtriangle bigwedge bigvee bigcap bigcup
smwhtdiamond divideontimes ltimes rtimes leftthreetimes rightthreetimes backsimeq curlyvee
curlywedge Subset Supset Cap Cup pitchfork equalparallel lessdot gtrdot lll ggg lesseqgtr
gtreqless eqless eqgtr curlyeqprec curlyeqsucc npreccurlyeq nsucccurlyeq nsqsubseteq nsqsupseteq
sqsubsetneq sqsupsetneq lnsim gnsim precnsim succnsim nvartriangleleft nvartriangleright
ntrianglelefteq ntrianglerighteq unicodecdots adots disin varisins isins isindot varisinobar
isinobar isinvb isinE nisd varnis nis varniobar niobar bagmember diameter house varbarwedge
vardoublebarwedge invnot sqlozenge profline profsurf viewdata turnednot ulcorner urcorner
llcorner lrcorner inttop intbottom varhexagonlrbonds conictaper topbot obar APLnotslash
APLnotbackslash APLboxupcaret APLboxquestion rangledownzigzagarrow hexagon lparenuend
lparenextender lparenlend rparenuend rparenextender rparenlend lbrackuend lbrackextender
lbracklend rbrackuend rbrackextender rbracklend lbraceuend lbracemid lbracelend vbraceextender
rbraceuend rbracemid rbracelend intextender harrowextender lmoustache rmoustache sumtop
sumbottom bbrktbrk sqrtbottom lvboxline rvboxline varcarriagereturn obrbrak ubrbrak trapezium
benzenr strns fltns accurrent elinters blanksymbol mathvisiblespace bdtriplevdash blockuphalf
blocklowhalf blockfull blocklefthalf blockrighthalf blockqtrshaded blockhalfshaded
blockthreeqtrshaded mdlgblksquare mdlgwhtsquare squoval blackinwhitesquare squarehfill
squarevfill squarehvfill squarenwsefill squareneswfill squarecrossfill smblksquare smwhtsquare
hrectangleblack hrectangle vrectangleblack vrectangle parallelogramblack parallelogram
bigblacktriangleup bigtriangleup blacktriangle vartriangle blacktriangleright triangleright
smallblacktriangleright smalltriangleright blackpointerright whitepointerright
bigblacktriangledown bigtriangledown blacktriangledown triangledown blacktriangleleft
triangleleft smallblacktriangleleft smalltriangleleft blackpointerleft whitepointerleft
mdlgblkdiamond mdlgwhtdiamond blackinwhitediamond fisheye mdlgwhtlozenge mdlgwhtcircle
dottedcircle circlevertfill bullseye mdlgblkcircle circlelefthalfblack circlerighthalfblack
circlebottomhalfblack circletophalfblack circleurquadblack blackcircleulquadwhite
blacklefthalfcircle blackrighthalfcircle inversebullet inversewhitecircle
invwhiteupperhalfcircle invwhitelowerhalfcircle ularc urarc lrarc llarc topsemicircle
botsemicircle lrblacktriangle llblacktriangle ulblacktriangle urblacktriangle smwhtcircle
squareleftblack squarerightblack squareulblack squarelrblack boxbar trianglecdot
triangleleftblack trianglerightblack lgwhtcircle squareulquad squarellquad squarelrquad
squareurquad circleulquad circlellquad circlelrquad circleurquad ultriangle urtriangle
lltriangle mdwhtsquare mdblksquare mdsmwhtsquare mdsmblksquare lrtriangle bigstar bigwhitestar
astrosun danger blacksmiley sun rightmoon leftmoon female male varspadesuit varheartsuit
vardiamondsuit varclubsuit quarternote eighthnote twonotes acidfree dicei diceii diceiii diceiv
dicev dicevi circledrightdot circledtwodots blackcircledrightdot blackcircledtwodots
Hermaphrodite mdwhtcircle mdblkcircle mdsmwhtcircle neuter maltese circledstar varstar
dingasterisk lbrbrak rbrbrak draftingarrow threedangle whiteinwhitetriangle subsetcirc
supsetcirc lbag rbag veedot bsolhsub suphsol diagup longdivision diagdown diamondcdot wedgedot
upin pullback pushout leftouterjoin rightouterjoin fullouterjoin bigbot bigtop DashVDash
dashVdash multimapinv vlongdash longdashv cirbot lozengeminus concavediamond
concavediamondtickleft concavediamondtickright whitesquaretickleft whitesquaretickright lBrack
rBrack lAngle rAngle Lbrbrak Rbrbrak lgroup rgroup UUparrow DDownarrow acwgapcirclearrow
cwgapcirclearrow rightarrowonoplus longmapsfrom Longmapsfrom Longmapsto longrightsquigarrow
nvtwoheadrightarrow nVtwoheadrightarrow nvLeftarrow nvRightarrow nvLeftrightarrow twoheadmapsto
Mapsfrom Mapsto downarrowbarred uparrowbarred Uuparrow Ddownarrow leftbkarrow rightbkarrow
leftdbkarrow dbkarrow drbkarrow rightdotarrow baruparrow downarrowbar nvrightarrowtail
nVrightarrowtail twoheadrightarrowtail nvtwoheadrightarrowtail nVtwoheadrightarrowtail lefttail
righttail leftdbltail rightdbltail diamondleftarrow rightarrowdiamond diamondleftarrowbar
barrightarrowdiamond nwsearrow neswarrow hknwarrow hknearrow hksearrow hkswarrow tona toea tosa
towa rdiagovfdiag fdiagovrdiag seovnearrow neovsearrow fdiagovnearrow rdiagovsearrow neovnwarrow
nwovnearrow rightcurvedarrow uprightcurvearrow downrightcurvedarrow leftdowncurvedarrow
rightdowncurvedarrow cwrightarcarrow acwleftarcarrow acwoverarcarrow acwunderarcarrow
curvearrowrightminus curvearrowleftplus cwundercurvearrow ccwundercurvearrow acwcirclearrow
cwcirclearrow rightarrowshortleftarrow leftarrowshortrightarrow shortrightarrowleftarrow
rightarrowplus leftarrowplus rightarrowx leftrightarrowcircle twoheaduparrowcircle
leftrightharpoonupdown leftrightharpoondownup updownharpoonrightleft updownharpoonleftright
leftrightharpoonupup updownharpoonrightright leftrightharpoondowndown updownharpoonleftleft
barleftharpoonup rightharpoonupbar barupharpoonright downharpoonrightbar barleftharpoondown
rightharpoondownbar barupharpoonleft downharpoonleftbar leftharpoonupbar barrightharpoonup
upharpoonrightbar bardownharpoonright leftharpoondownbar barrightharpoondown upharpoonleftbar
bardownharpoonleft leftharpoonsupdown upharpoonsleftright rightharpoonsupdown
downharpoonsleftright leftrightharpoonsup leftrightharpoonsdown rightleftharpoonsup
rightleftharpoonsdown leftharpoonupdash dashleftharpoondown rightharpoonupdash
dashrightharpoondown updownharpoonsleftright downupharpoonsleftright rightimply equalrightarrow
similarrightarrow leftarrowsimilar rightarrowsimilar rightarrowapprox ltlarr leftarrowless
gtrarr subrarr leftarrowsubset suplarr leftfishtail rightfishtail upfishtail downfishtail Vvert
mdsmblkcircle typecolon lBrace rBrace lParen rParen llparenthesis rrparenthesis llangle rrangle
lbrackubar rbrackubar lbrackultick rbracklrtick lbracklltick rbrackurtick langledot rangledot
lparenless rparengtr Lparengtr Rparenless lblkbrbrak rblkbrbrak fourvdots vzigzag
measuredangleleft rightanglesqr rightanglemdot angles angdnr gtlpar sphericalangleup turnangle
revangle angleubar revangleubar wideangledown wideangleup measanglerutone measanglelutonw
measanglerdtose measangleldtosw measangleurtone measangleultonw measangledrtose measangledltosw
revemptyset emptysetobar emptysetocirc emptysetoarr emptysetoarrl circlehbar circledvert
circledparallel obslash operp obot olcross odotslashdot uparrowoncircle circledwhitebullet
circledbullet olessthan ogreaterthan cirscir cirE boxdiag boxbslash boxast boxcircle boxbox
boxonbox triangleodot triangleubar triangles triangleserifs rtriltri ltrivb vbrtri lfbowtie
rfbowtie fbowtie lftimes rftimes hourglass blackhourglass lvzigzag rvzigzag Lvzigzag Rvzigzag
iinfin tieinfty nvinfty dualmap laplac lrtriangleeq shuffle eparsl smeparsl eqvparsl gleichstark
thermod downtriangleleftblack downtrianglerightblack blackdiamonddownarrow mdlgblklozenge
circledownarrow blackcircledownarrow errbarsquare errbarblacksquare errbardiamond
errbarblackdiamond errbarcircle errbarblackcircle ruledelayed reversesolidus dsol rsolbar xsol
xbsol doubleplus tripleplus lcurvyangle rcurvyangle tplus tminus bigodot bigoplus bigotimes
bigcupdot biguplus bigsqcap bigsqcup conjquant disjquant bigtimes modtwosum sumint iiiint intbar
intBar fint cirfnint awint rppolint scpolint npolint pointint sqint intlarhk intx intcap intcup
upint lowint Join bigtriangleleft zcmp zpipe zproject ringplus plushat simplus plusdot plussim
plussubtwo plustrif commaminus minusdot minusfdots minusrdots opluslhrim oplusrhrim vectimes
dottimes timesbar btimes smashtimes otimeslhrim otimesrhrim otimeshat Otimes odiv triangleplus
triangleminus triangletimes intprod intprodr fcmp capdot uminus barcup barcap capwedge cupvee
cupovercap capovercup cupbarcap capbarcup twocups twocaps closedvarcup closedvarcap Sqcap Sqcup
closedvarcupsmashprod wedgeodot veeodot Wedge Vee wedgeonwedge veeonvee bigslopedvee
bigslopedwedge veeonwedge wedgemidvert veemidvert midbarwedge midbarvee doublebarwedge wedgebar
wedgedoublebar varveebar doublebarvee veedoublebar dsub rsub eqdot dotequiv equivVert equivVvert
dotsim simrdots simminussim congdot asteq hatapprox approxeqq eqqplus pluseqq eqqsim Coloneq
eqeq eqeqeq ddotseq equivDD ltcir gtcir ltquest gtquest leqslant geqslant lesdot gesdot lesdoto
gesdoto lesdotor gesdotol lessapprox gtrapprox lneq gneq lnapprox gnapprox lesseqqgtr gtreqqless
lsime gsime lsimg gsiml lgE glE lesges gesles eqslantless eqslantgtr elsdot egsdot eqqless
eqqgtr eqqslantless eqqslantgtr simless simgtr simlE simgE Lt Gt partialmeetcontraction glj gla
ltcc gtcc lescc gescc smt lat smte late bumpeqq precneq succneq preceqq succeqq precneqq
succneqq precapprox succapprox precnapprox succnapprox Prec Succ subsetdot supsetdot subsetplus
supsetplus submult supmult subedot supedot subseteqq supseteqq subsim supsim subsetapprox
supsetapprox subsetneqq supsetneqq lsqhook rsqhook csub csup csube csupe subsup supsub subsub
supsup suphsub supdsub forkv topfork mlcp forks forksnot shortlefttack shortdowntack shortuptack
perps vDdash dashV Dashv DashV varVdash Barv vBar vBarv barV Vbar Not bNot revnmid cirmid midcir
topcir nhpar parsim interleave nhVvert threedotcolon lllnest gggnest leqqslant geqqslant trslash
biginterleave sslash talloblong bigtalloblong squaretopblack squarebotblack squareurblack
squarellblack diamondleftblack diamondrightblack diamondtopblack diamondbotblack dottedsquare
lgblksquare lgwhtsquare vysmblksquare vysmwhtsquare pentagonblack pentagon varhexagon
varhexagonblack hexagonblack lgblkcircle mdblkdiamond mdwhtdiamond mdblklozenge mdwhtlozenge
smblkdiamond smblklozenge smwhtlozenge blkhorzoval whthorzoval blkvertoval whtvertoval
circleonleftarrow leftthreearrows leftarrowonoplus longleftsquigarrow nvtwoheadleftarrow
nVtwoheadleftarrow twoheadmapsfrom twoheadleftdbkarrow leftdotarrow nvleftarrowtail
nVleftarrowtail twoheadleftarrowtail nvtwoheadleftarrowtail nVtwoheadleftarrowtail leftarrowx
leftcurvedarrow equalleftarrow bsimilarleftarrow leftarrowbackapprox rightarrowgtr
rightarrowsupset LLeftarrow RRightarrow bsimilarrightarrow rightarrowbackapprox similarleftarrow
leftarrowapprox leftarrowbsimilar rightarrowbsimilar medwhitestar medblackstar smwhitestar
rightpentagonblack rightpentagon postalmark hzigzag
"""

# name:code of the aliases that follow them.
ALIASES = """
square:25A1 blacksquare:25A0 centerdot:22C5 lozenge:25CA blacklozenge:29EB circlearrowright:21BB
circlearrowleft:21BA doteqdot:2251 varpropto:221D smallsmile:2323 smallfrown:2322 circledS:24C8
eth:00F0 shortmid:2223 shortparallel:2225 smallsetminus:2216 thicksim:223C thickapprox:2248
backepsilon:03F6 lvertneqq:2268 gvertneqq:2269 varsubsetneq:228A varsupsetneq:228B
varsubsetneqq:2ACB varsupsetneqq:2ACC llbracket:27E6 rrbracket:27E7 upalpha:03B1 upbeta:03B2
upgamma:03B3 colon:003A coloneqq:2254 vcentcolon:003A varTheta:03F4 dashrightarrow:21E2
restriction:21BE bigcirc:25CB diamond:22C4 ldotp:002E braceld:23A9 bracelu:23A7 bracerd:23AD
braceru:23AB lhook:21A9 rhook:21AA mapstochar:23D0 mathdollar:0024 varbigtriangledown:25BD
varbigtriangleup:25B3 iddots:22F0 varGamma:0393
"""

# Names that came with releases of unicode-math after the 2019 file.
LATER_NAMES = {"diagup": 0x27CB, "diagdown": 0x27CD, "reversesolidus": 0x29F5}

# The one row that breaks the ascending order (it follows nsime, U+2244).
OUT_OF_ORDER = "sime"

ALPHABETS = {
    "BOLD": ("mbf", "ssBold"),
    "ITALIC": ("mit", "ssItalic"),
    "BOLD ITALIC": ("mbfit", "ssBoldItalic"),
    "SCRIPT": ("mscr", "ssScript"),
    "BOLD SCRIPT": ("mbfscr", "ssBoldCal"),
    "FRAKTUR": ("mfrak", "ssFraktur"),
    "DOUBLE-STRUCK": ("Bbb", "ssDoubleStruck"),
    "BOLD FRAKTUR": ("mbffrak", "ssBoldFraktur"),
    "SANS-SERIF": ("msans", "ssSans"),
    "SANS-SERIF BOLD": ("mbfsans", "ssSansBold"),
    "SANS-SERIF ITALIC": ("mitsans", "ssSansItalic"),
    "SANS-SERIF BOLD ITALIC": ("mbfitsans", "ssSansBoldItalic"),
    "MONOSPACE": ("mtt", "ssMono"),
}

GREEK_CAPITALS = ("Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa Lambda Mu Nu Xi Omicron Pi Rho "
                  "_ Sigma Tau Upsilon Phi Chi Psi Omega").split()
GREEK_SMALL = ("alpha beta gamma delta varepsilon zeta eta theta iota kappa lambda mu nu xi omicron pi rho "
               "varsigma sigma tau upsilon varphi chi psi omega").split()
DIGITS = "zero one two three four five six seven eight nine".split()
OTHER_BASES = {0x03F4: "varTheta", 0x03F5: "epsilon", 0x03D1: "vartheta", 0x03F0: "varkappa",
               0x03D5: "phi", 0x03F1: "varrho", 0x03D6: "varpi", 0x2207: "nabla", 0x2202: "partial",
               0x03DC: "Digamma", 0x03DD: "digamma"}
BLOCK = range(0x1D400, 0x1D800)
DOTLESS = (0x1D6A4, 0x1D6A5)


def pairs(text):
    rows = []
    for item in text.split():
        name, code = item.split(":")
        rows.append((name, int(code, 16)))
    return rows


def find_table():
    if len(sys.argv) > 1:
        return sys.argv[1]
    out = subprocess.run(["kpsewhich", "unicode-math-table.tex"], capture_output=True, text=True).stdout.strip()
    if out:
        return out
    sys.exit("unicode-math-table.tex not found: install texlive-latex-recommended or pass its path")


def read_tex_table(path):
    pattern = re.compile(r'\\UnicodeMathSymbol\{"([0-9A-Fa-f]+)\}\{\\([A-Za-z]+)\s*\}')
    by_name, by_code = {}, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = pattern.match(line)
            if m:
                code, name = int(m.group(1), 16), m.group(2)
                by_name.setdefault(name, code)
                by_code.setdefault(code, name)
    return by_name, by_code


def base_name(base):
    if ord("A") <= base <= ord("Z") or ord("a") <= base <= ord("z"):
        return chr(base)
    if 0x0391 <= base <= 0x03A9:
        return GREEK_CAPITALS[base - 0x0391]
    if 0x03B1 <= base <= 0x03C9:
        return GREEK_SMALL[base - 0x03B1]
    if ord("0") <= base <= ord("9"):
        return DIGITS[base - ord("0")]
    return OTHER_BASES[base]


def split(cp):
    """(base, style enum, unicode-math name) of a styled character of the block."""
    decomposition = unicodedata.decomposition(chr(cp)).split()
    assert decomposition[0] == "<font>" and len(decomposition) == 2, hex(cp)
    base = int(decomposition[1], 16)
    name = unicodedata.name(chr(cp))
    assert name.startswith("MATHEMATICAL "), name
    words = name[len("MATHEMATICAL "):]
    alphabet = max((a for a in ALPHABETS if words.startswith(a + " ")), key=len)
    prefix, style = ALPHABETS[alphabet]
    return base, style, prefix + ("" if cp in DOTLESS else base_name(base))


def check(condition, message):
    if not condition:
        sys.exit("check failed: " + message)


def cpp_name(name):
    return 'u"' + name + '"'


def main():
    tex_by_name, _ = read_tex_table(find_table())
    classic = pairs(CLASSIC)
    names = UNICODE_MATH_NAMES.split()
    aliases = pairs(ALIASES)
    classic_names = {n for n, _ in classic}
    classic_codes = {c for _, c in classic}

    unicode_math = []
    for name in names:
        code = LATER_NAMES.get(name, tex_by_name.get(name))
        check(code is not None, name + " missing from unicode-math-table.tex")
        check(name not in LATER_NAMES or name not in tex_by_name, name + " is now in the file")
        unicode_math.append((name, code))

    check(len(classic) == 192, "192 classic rows")
    check(len(unicode_math) == 1239, "1239 unicode-math rows")
    check(len(aliases) == 51, "51 alias rows")
    check(not (set(names) & classic_names), "no unicode-math name is classic")
    check(all(c < 0x10000 for _, c in classic + unicode_math + aliases), "all below U+10000")
    codes = [c for n, c in unicode_math if n != OUT_OF_ORDER]
    check(codes == sorted(codes), "ascending except " + OUT_OF_ORDER)
    check(len({c for _, c in unicode_math} & classic_codes) == 55, "55 code points shared with classic")
    check(len({c for _, c in aliases} & classic_codes) == 16, "16 alias code points shared with classic")

    split_rows, alphanumerics = [], []
    for cp in BLOCK:
        if unicodedata.category(chr(cp)) == "Cn":
            continue
        base, style, name = split(cp)
        split_rows.append((cp, base, style))
        if cp not in DOTLESS:
            check(tex_by_name.get(name) == cp, "unicode-math name of U+%X is %s" % (cp, name))
            alphanumerics.append((name, cp))
    check(len(split_rows) == 996, "996 assigned code points in the block")
    check(len(alphanumerics) == 994, "994 alphanumeric rows")

    def table(row_type, name, rows, comment=None):
        lines = [] if comment is None else ["// " + comment]
        return lines + ["constexpr %s %s[] = {" % (row_type, name)] + ["    {%s}," % r for r in rows] + ["};", ""]

    def named(rows, digits):
        return ["%s, 0x%0*X" % (cpp_name(n), digits, c) for n, c in rows]

    out = ["// Generated by scripts/gen-math-tables.py; do not edit by hand.",
           "// Included once, by mathconv/SymbolNames.cpp.", ""]
    out += table("TSymbolNameRow", "ClassicSymbolNameRows", named(classic, 4))
    out += table("TSymbolNameRow", "UnicodeMathSymbolNameRows", named(unicode_math + aliases, 4),
                 "Rows after the first %d are aliases." % len(unicode_math))
    out += table("TMathAlphanumericRow", "UnicodeMathAlphanumericRows", named(alphanumerics, 5))
    out += table("TMathAlphanumericSplitRow", "MathAlphanumericSplitRows",
                 ["0x%05X, 0x%04X, %s" % row for row in split_rows],
                 "Every assigned code point of U+1D400-U+1D7FF: base character and alphabet.")
    target = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "mathconv", "SymbolNameData.inc")
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(out) + "\n")
    print("wrote", os.path.normpath(target))


if __name__ == "__main__":
    main()
