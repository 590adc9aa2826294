/*
 * Collects the expanded text in memory and writes it out in one step at the end. The writing
 * functions share one record holding the text, the count of lines and the place the assembler
 * would give the next line; comparing an origin with that place decides whether a #line marker is
 * needed. reset_output() must come first in a run, since it sets that place. A regular file is
 * written under a temporary name that the signal handler can remove, and only a rename puts it in
 * place of the old one.
 */
#include "preprocessor/output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "core/platform.h"
#include "preprocessor/source_files.h"

namespace kelvar::mp {
namespace {

constexpr std::size_t MAX_MARKER_NAME = 198;

struct OutputState {
    bool markers = true;
    std::string text;
    long lines = 0;
    // Where the assembler will place the next line.
    Place next;
    std::vector<std::string> shortened_names;
};
OutputState output;

// Kept outside the record, so reset_output() does not restore the default.
long output_limit = MAX_OUTPUT_LINES;

// The temporary file being written, for the signal handler.
char pending_temporary[4096];

extern "C" void remove_temporary_on_signal(int number) {
    if (pending_temporary[0]) unlink(pending_temporary);
    end_by_signal(number);
}

void append(const std::string& line) {
    if (++output.lines > output_limit)
        report(138, "MORE THAN " + std::to_string(output_limit) + " LINES", Place{});
    output.text += line;
    output.text += '\n';
    // The assembler counts these lines too, so the expected place moves on, and the next source
    // line then usually gets a marker.
    ++output.next.line;
}

}  // namespace

void reset_output(bool markers, const std::string& assumed_name) {
    output = OutputState{};
    output.markers = markers;
    output.next = Place{assumed_name, 1};
}

std::string marker_text(const Place& place, bool& shortened) {
    const std::string& name = place.file;
    const auto quoted_length = [](char c) { return c == '"' ? std::size_t{2} : std::size_t{1}; };
    std::size_t length = 0;
    for (char c : name)
        length += quoted_length(c);
    shortened = length > MAX_MARKER_NAME;
    // A long name keeps the longest tail of whole characters whose quoted form fits
    // beside the "...": a doubled quote is never split.
    std::size_t from = 0;
    // A name of 200 plain characters is over the 198 allowed and keeps its last 195 behind the
    // dots. If 194 are kept and the next character is a '"', which needs two, the tail stops at
    // 194.
    if (shortened) {
        from = name.size();
        for (std::size_t kept = 0;
             from > 0 && kept + quoted_length(name[from - 1]) <= MAX_MARKER_NAME - 3;)
            kept += quoted_length(name[--from]);
    }
    std::string quoted = shortened ? "..." : "";
    // A line break in a name (possible on the command line) would end the marker's
    // string and line: it is written as '?'.
    for (std::size_t i = from; i < name.size(); ++i) {
        if (name[i] == '"')
            quoted += "\"\"";
        else
            quoted += name[i] == '\n' || name[i] == '\r' ? '?' : name[i];
    }
    return "#line " + std::to_string(place.line) + " \"" + quoted + "\"";
}

void write_line(std::string_view text, const Place& origin, char prefix, std::size_t keep) {
    if (output.markers && (origin.line != output.next.line || origin.file != output.next.file)) {
        bool shortened = false;
        const std::string marker = marker_text(origin, shortened);
        if (shortened) {
            bool seen = false;
            for (const std::string& name : output.shortened_names)
                seen = seen || name == origin.file;
            if (!seen) {
                output.shortened_names.push_back(origin.file);
                report(154, origin.file, origin);
            }
        }
        output.text += marker;
        output.text += '\n';
        if (++output.lines > output_limit)
            report(138, "MORE THAN " + std::to_string(output_limit) + " LINES", Place{});
        // The marker names the line that follows it, so it counts towards the limit but does not
        // advance the place.
        output.next = origin;
    }
    if (++output.lines > output_limit)
        report(138, "MORE THAN " + std::to_string(output_limit) + " LINES", Place{});
    if (prefix) output.text += prefix;
    output.text.append(text.substr(0, keep));
    output.text += '\n';
    ++output.next.line;
}

void write_line(const std::string& text, const Place& origin) {
    write_line(text, origin, 0, std::string::npos);
}

void write_extra(const std::string& text) {
    append(text);
}

long output_lines() {
    return output.lines;
}

const std::string& output_text() {
    return output.text;
}

void set_output_limit(long lines) {
    output_limit = lines;
}

void write_file_atomically(const std::string& path, const std::string& text) {
    if (path == "-") {
        if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
            std::fflush(stdout) != 0)
            report(136, "standard output", Place{});
        return;
    }
    const std::string native = native_path(path);
    // A device or a pipe (-o /dev/null) is written in place: a rename would put a plain
    // file where the device was. A directory cannot be the output at all.
    struct stat existing {};
    if (stat(native.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        if (S_ISDIR(existing.st_mode)) report(135, path, Place{});
        FILE* stream = std::fopen(native.c_str(), "wb");
        if (stream == nullptr) report(135, path, Place{});
        bool failed = std::fwrite(text.data(), 1, text.size(), stream) != text.size();
        // fclose() flushes the buffer, so a full disk may show only here; it must run even when
        // the write failed.
        failed = std::fclose(stream) != 0 || failed;
        if (failed) report(136, path, Place{});
        return;
    }
    std::string pattern = join_path(directory_of(native), ".kelvar-mp-XXXXXX");
    if (pattern.size() >= sizeof pending_temporary) report(135, path, Place{});
    // mkstemp() replaces the X's in this same buffer, so the signal handler works with the final
    // name.
    std::strcpy(pending_temporary, pattern.c_str());
    const int descriptor = mkstemp(pending_temporary);
    if (descriptor < 0) {
        pending_temporary[0] = 0;
        report(135, path, Place{});
    }
    FILE* stream = fdopen(descriptor, "wb");
    bool failed = stream == nullptr;
    if (!failed) {
        failed = std::fwrite(text.data(), 1, text.size(), stream) != text.size();
        failed = std::fclose(stream) != 0 || failed;
    } else {
        close(descriptor);
    }
    // The file gets the permissions an ordinary new file would have.
    const mode_t mask = umask(0);
    // umask() can only be read by setting it, so the old mask is put back at once. mkstemp() makes
    // files private to the user; a mask of 022 gives 0644 here.
    umask(mask);
    if (!failed) failed = chmod(pending_temporary, 0666 & ~mask) != 0;
    if (failed || std::rename(pending_temporary, native.c_str()) != 0) {
        unlink(pending_temporary);
        pending_temporary[0] = 0;
        report(failed ? 136 : 135, path, Place{});
    }
    // The temporary name no longer exists after the rename, so the handler must not act on it.
    pending_temporary[0] = 0;
}

void commit_output(const std::string& path) {
    write_file_atomically(path, output.text);
}

void install_signal_cleanup() {
    install_interrupt_handler(remove_temporary_on_signal);
}

std::string escape_make(const std::string& name) {
    std::string out;
    for (char c : name) {
        if (c == ' ' || c == '\t' || c == '#') out += '\\';  // '#' would start a comment
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

std::string dependency_rule(const std::string& target, const std::vector<std::string>& files,
                            bool phony) {
    std::string rule = target + ":";
    for (const std::string& file : files)
        rule += " " + escape_make(file);
    rule += "\n";
    // For the files a.src and b.inc this adds a rule "b.inc:" without commands, so make does not
    // stop when b.inc has been deleted. The first file of the list gets none.
    if (phony)
        for (std::size_t i = 1; i < files.size(); ++i)
            rule += "\n" + escape_make(files[i]) + ":\n";
    return rule;
}

}  // namespace kelvar::mp
