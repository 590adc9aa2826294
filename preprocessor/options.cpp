/*
 * Turns the command-line words into a Settings value in one pass from left to right. Two local
 * helpers fetch an option's argument: one also accepts the following word, the other only text
 * attached to the option. The first mistake ends the pass with the UsageError action and its text,
 * and a help or version option ends it with that action, so a caller must look at the action
 * before using the rest. The source and base names are derived after the pass, once exactly one
 * source is known.
 */
#include "preprocessor/options.h"

#include "core/version.h"
#include "preprocessor/line_scanner.h"

namespace kelvar::mp {
namespace {

// A -D or -U name is a name of the source language.
bool is_condition_name(const std::string& name) {
    if (name.empty() || !is_name_start(name[0])) return false;
    for (char c : name.substr(1))
        if (!is_name_char(c)) return false;
    return true;
}

// The base and source names by the assembler's rule: the part after the last '/'
// (or, without one, the last '\'); no '.' there means the source gets ".src".
void derive_names(const std::string& argument, Settings& settings) {
    // With dir.x/prog the last part prog has no '.', so the source is dir.x/prog.src and the base
    // prog; a/b.inc.asm keeps its name and has the base b.inc. Looking for the dot only after the
    // slash keeps a dot in a directory from counting.
    std::size_t slash = argument.rfind('/');
    if (slash == std::string::npos) slash = argument.rfind('\\');
    std::string base = slash == std::string::npos ? argument : argument.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string::npos) {
        settings.source = argument + ".src";
    } else {
        settings.source = argument;
        base.erase(dot);
    }
    settings.base = base;
}

// Returns false so that the argument helpers can pass the failure straight on; the other callers
// return the settings it has filled.
bool usage_error(Settings& settings, const std::string& text) {
    settings.action = Settings::Action::UsageError;
    settings.usage_error = text;
    return false;
}

}  // namespace

Settings parse_options(const std::vector<std::string>& arguments) {
    Settings settings;
    std::optional<std::string> source;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Accepts -ofile and -o file alike. Taking the next word advances the loop index, so that
        // word is not read as an option or the source; argument still refers to the option itself.
        auto value = [&](std::size_t prefix, std::string& out) {
            if (argument.size() > prefix) {
                out = argument.substr(prefix);
                return true;
            }
            if (i + 1 < arguments.size()) {
                out = arguments[++i];
                return true;
            }
            return usage_error(settings, "OPTION " + argument + " NEEDS AN ARGUMENT");
        };
        // Used for -D, -U, -C and -A: the following word is left alone, so -D NAME fails instead
        // of taking NAME.
        auto attached = [&](std::size_t prefix, std::string& out) {
            if (argument.size() > prefix) {
                out = argument.substr(prefix);
                return true;
            }
            return usage_error(settings, "OPTION " + argument + " NEEDS AN ARGUMENT");
        };
        std::string text;
        // Everything after -- goes to the assembler unread; the checks after the loop still apply.
        if (argument == "--") {
            settings.assembler_arguments.assign(arguments.begin() + static_cast<long>(i) + 1,
                                                arguments.end());
            break;
        }
        // A lone '-' counts as a source name, not as an option.
        if (argument.empty() || argument[0] != '-' || argument == "-") {
            if (source)
                return usage_error(settings, "MORE THAN ONE SOURCE FILE: " + argument), settings;
            source = argument;
            continue;
        }
        if (argument == "-?" || argument == "--help") {
            // Later arguments are not looked at, so a mistake after the option goes unreported,
            // while one before it has already ended the pass.
            settings.action = Settings::Action::Help;
            return settings;
        }
        if (argument == "-V") {
            settings.action = Settings::Action::Version;
            return settings;
        }
        if (argument == "--version") {
            settings.action = Settings::Action::PackageVersion;
            return settings;
        }
        if (argument == "-P") {
            settings.markers = false;
        } else if (argument == "-a") {
            settings.assemble = true;
        } else if (argument == "-M") {
            settings.make_only = true;
        } else if (argument == "-MD") {
            settings.make_as_well = true;
        } else if (argument == "-MP") {
            settings.make_phony = true;
        } else if (argument.rfind("-MF", 0) == 0) {
            // The test with rfind at position 0 accepts a prefix. -M, -MD and -MP are compared
            // whole, so they cannot swallow -MF or -MT.
            if (!value(3, text)) return settings;
            settings.make_file = text;
        } else if (argument.rfind("-MT", 0) == 0) {
            if (!value(3, text)) return settings;
            settings.make_target = text;
        } else if (argument == "--call-lines") {
            settings.call_lines = true;
        } else if (argument == "--keep-predefined") {
            settings.keep_predefined = true;
        } else if (argument == "-ne") {
            settings.compact = true;
        } else if (argument == "-w") {
            settings.warnings = false;
        } else if (argument.rfind("-I", 0) == 0) {
            if (!value(2, text)) return settings;
            settings.include_directories.push_back(text);
        } else if (argument.rfind("-D", 0) == 0) {
            if (!attached(2, text)) return settings;
            const std::size_t equals = text.find('=');
            // -DX=A=1 splits at the first '=' into X and A=1; -DX leaves the value absent, while
            // -DX= stores an empty expression.
            DefineOption define{text.substr(0, equals), std::nullopt, false};
            if (!is_condition_name(define.name))
                return usage_error(settings, "OPTION " + argument + " NEEDS A NAME"), settings;
            if (equals != std::string::npos) define.value = text.substr(equals + 1);
            settings.defines.push_back(define);
        } else if (argument.rfind("-U", 0) == 0) {
            if (!attached(2, text)) return settings;
            if (!is_condition_name(text))
                return usage_error(settings, "OPTION " + argument + " NEEDS A NAME"), settings;
            // Kept in the same list as the -D options, so that -DX -UX and -UX -DX give different
            // results when they are applied in order.
            settings.defines.push_back(DefineOption{text, std::nullopt, true});
        } else if (argument.rfind("-C", 0) == 0) {
            if (!attached(2, text)) return settings;
            settings.cpu = text;
        } else if (argument.rfind("-A", 0) == 0) {
            if (!attached(2, text)) return settings;
            const std::size_t equals = text.find('=');
            // Both sides of the first '=' must be non-empty; further '=' characters belong to the
            // file name.
            if (equals == std::string::npos || equals == 0 || equals + 1 == text.size())
                return usage_error(settings, "OPTION " + argument + " NEEDS AN ARGUMENT"), settings;
            settings.aliases.emplace_back(text.substr(0, equals), text.substr(equals + 1));
        } else if (argument.rfind("-o", 0) == 0) {
            if (!value(2, text)) return settings;
            settings.output = text;
        } else {
            return usage_error(settings, "UNKNOWN OPTION " + argument), settings;
        }
    }
    if (!source) return usage_error(settings, "NO SOURCE FILE"), settings;
    derive_names(*source, settings);
    // The assembler is started on the output by name, so text sent to standard output could not be
    // passed to it.
    if (settings.assemble && settings.output && *settings.output == "-")
        return usage_error(settings, "OPTION -a NEEDS AN OUTPUT FILE, NOT -o -"), settings;
    return settings;
}

const char* usage_text() {
    return "Usage:\n"
           "       kelvar-mp [option]... sourcefile [-- assembler-argument...]\n"
           "\n"
           "Summary of options:\n"
           "       -I<dir>            search include files in dir (in command-line order)\n"
           "       -D<name>[=<expr>]  define a condition symbol (default value 1)\n"
           "       -U<name>           undefine a -D name given before\n"
           "       -C<cpu>            read the SFR names of reg<cpu>.sfr for conditions\n"
           "       -A<name>=<file>    open file wherever name is included\n"
           "       -o <file>          output file (- for standard output); default <base>.i\n"
           "       -P                 write no line markers\n"
           "       -a                 assemble the output with kelvar afterwards\n"
           "       -M, -MD            write a make rule only / as well\n"
           "       -MF <file>         the make rule's file\n"
           "       -MT <target>       the make rule's target (default <base>.obj)\n"
           "       -MP                a phony target for every dependency\n"
           "       --call-lines       attribute expansions to the macro call line\n"
           "       --keep-predefined  keep definitions repeating predefined names\n"
           "       -ne                compact diagnostics\n"
           "       -w                 no warnings\n"
           "       -V                 display the version line only\n"
           "       -?, --help         display this text\n";
}

std::string version_line() {
    return "kelvar-mp macro preprocessor " + release_text();
}

}  // namespace kelvar::mp
