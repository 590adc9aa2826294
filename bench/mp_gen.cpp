// kelvar-mp-bench-gen: writes a large source tree for timing the preprocessor.
//
//     kelvar-mp-bench-gen <lines> <directory>
//
// <directory>/prog.a51 has exactly <lines> lines. It includes a guarded header of
// equates twice (#include and $INCLUDE, the second include is skipped by its guard)
// and a macro library (LOCAL labels, REPT, IRP, '&' joins, IF on a parameter), and is
// then a sequence of functions in relocatable code segments, mostly plain
// instructions as real programs are, each with two or three macro calls (every fourth
// one with five, nested IRP and REPT among them), a conditional block on the header's
// flags, C comments and comments. The expanded program assembles without a diagnostic.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const char* const HEADER =
    "#ifndef BENCH_DEFS\n"
    "#define BENCH_DEFS\n"
    "FAST    EQU     1\n"
    "SLOW    EQU     0\n"
    "COUNT   EQU     4\n"
    "LIMIT   SET     COUNT * 2 + 1\n"
    "PORTA   DATA    P1\n"
    "LEDBIT  BIT     P1.0\n"
    "#define RELOAD 0FDH\n"
    "#endif\n";

const char* const MACROS =
    "; the macro library\n"
    "DELAY   MACRO   N, R=R7\n"
    "        LOCAL   AGAIN\n"
    "        MOV     R,#N\n"
    "AGAIN:  DJNZ    R,AGAIN         ;; not in the expansion\n"
    "        ENDM\n"
    "PUSHALL MACRO\n"
    "        IRP     REG, <ACC, B, DPL, DPH>\n"
    "        PUSH    REG\n"
    "        ENDM\n"
    "        ENDM\n"
    "POPALL  MACRO\n"
    "        IRP     REG, <DPH, DPL, B, ACC>\n"
    "        POP     REG\n"
    "        ENDM\n"
    "        ENDM\n"
    "SETP    MACRO   PORT, VALUE\n"
    "        IF      VALUE\n"
    "        MOV     PORT,#VALUE\n"
    "        ELSE\n"
    "        CLR     A\n"
    "        MOV     PORT,A\n"
    "        ENDIF\n"
    "        ENDM\n"
    "STEP    MACRO   NAME\n"
    "NAME&_STEP:\n"
    "        REPT    2\n"
    "        INC     R0\n"
    "        ENDM\n"
    "        ENDM\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvar-mp-bench-gen <lines> <directory>\n");
        return 2;
    }
    const long lines = std::atol(argv[1]);
    const std::string directory = argv[2];
    std::ofstream(directory + "/defs.inc") << HEADER;
    std::ofstream(directory + "/macros.inc") << MACROS;
    std::string text;
    long count = 0;
    auto line = [&](const std::string& l) {
        text += l + "\n";
        ++count;
    };
    line("$INCLUDE(macros.inc)");
    line("#include \"defs.inc\"");
    line("$INCLUDE(defs.inc)                      ; skipped by its guard");
    long function = 0;
    // A function takes at most 35 lines; comments fill the rest.
    while (count + 35 < lines) {
        if (function % 100 == 0) {
            line("PROG" + std::to_string(function / 100) + "   SEGMENT CODE");
            line("        RSEG    PROG" + std::to_string(function / 100));
            line("TABLE" + std::to_string(function / 100) + ": DB      1, 2, 3, 4, 5, 6, 7, 8");
        }
        const std::string name = "FN" + std::to_string(function++);
        const std::string n = std::to_string(function % 200);
        line("; function " + name + ": mostly plain instructions, as real programs are");
        line(name + ":  MOV     A,#LOW(" + name + ")    /* the entry's low byte */");
        line("        MOV     R0,#30H");
        line("        MOV     @R0,A");
        line("        INC     R0");
        line("        ADD     A,#" + n);
        line("        MOV     B,#3");
        line("        MUL     AB");
        line("        MOV     DPTR,#TABLE" + std::to_string((function - 1) / 100));
        line("        MOVC    A,@A+DPTR");
        line("        JZ      " + name + "_END");
        line("        DELAY   " + std::to_string(10 + function % 200));
        line("IF FAST AND COUNT GT 2");
        line("        SETP    PORTA, " + std::to_string(function % 3));
        line("ELSE");
        line("        DELAY   250, R6");
        line("ENDIF");
        line("        MOV     TH1,#RELOAD             // the baud rate");
        line("        JNB     LEDBIT,$+5");
        line("        CPL     LEDBIT");
        line("        ORL     A,#0F0H");
        line("        ANL     A,#LIMIT");
        line("        XRL     A,R0");
        line("        MOV     R7,A");
        line("        CJNE    R7,#" + n + "," + name + "_END");
        if (function % 4 == 0) {
            line("        PUSHALL");
            line("        STEP    " + name);
            line("        POPALL");
        }
        line(name + "_END:");
        line("        RET");
    }
    while (count < lines - 1)
        line("; filler");
    line("        END");
    std::ofstream(directory + "/prog.a51") << text;
    return 0;
}
