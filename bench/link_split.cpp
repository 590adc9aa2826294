// kelvar-bench-split: splits the relocatable benchmark program into modules for the link
// benchmark.
//
//     kelvar-bench-split <modules> <out-dir> < prog.src
//
// The program of kelvar-bench-gen is one module whose externals nobody defines. Its code is cut
// at function boundaries into <modules> pieces of about equal length; each piece becomes a
// module m<N>.src that declares again the code segment it starts in, keeps the equates, and
// declares EXTRN every label of another module that it uses and PUBLIC every label of its own
// that another module uses. Module m0 also holds the data segments and defines the program's
// externals: code labels, DATA bytes, bits and numbers of the same names. Branches never leave a
// function, so every module assembles; calls between modules become long calls.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvar {
namespace {

// The names a line uses: identifiers outside strings and comments.
std::vector<std::string> identifiers(const std::string& line) {
    std::vector<std::string> names;
    std::string name;
    char quote = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        const char c = i < line.size() ? line[i] : ' ';
        if (quote != 0) {
            if (c == quote) quote = 0;
            continue;
        }
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '?') {
            name += c;
            continue;
        }
        if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])))
            names.push_back(name);
        name.clear();
        if (c == ';') break;
        if (c == '\'' || c == '"') quote = c;
    }
    return names;
}

// The label a line defines ("NAME:" at its start), or an empty text.
std::string label_of(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() &&
           (std::isalnum(static_cast<unsigned char>(line[i])) || line[i] == '_' || line[i] == '?'))
        ++i;
    return i > 0 && i < line.size() && line[i] == ':' ? line.substr(0, i) : "";
}

bool starts_with(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct Piece {
    std::string segment_declaration;  // the code segment it starts in
    std::string segment;
    std::vector<std::string> lines;
    std::set<std::string> defines;
    std::set<std::string> uses;
};

int split_main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kelvar-bench-split <modules> <out-dir> < prog.src\n");
        return 2;
    }
    const int modules = std::atoi(argv[1]);
    const std::string out_dir = argv[2];
    if (modules < 1) return 2;

    std::vector<std::string> lines;
    for (std::string line; std::getline(std::cin, line);)
        lines.push_back(line);

    // The head: equates, data segments with their variables, the externals and publics.
    std::vector<std::string> equates, data_lines;
    std::map<std::string, std::string> external_types;  // name -> memory type
    std::map<std::string, std::string> data_types;      // data label -> memory type
    std::map<std::string, std::string> segment_types;
    std::size_t at = 0;
    std::string current;
    for (; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (line.find(" SEGMENT CODE") != std::string::npos) break;
        char name[128], type[32];
        if (line.find(" EQU ") != std::string::npos) {
            equates.push_back(line);
        } else if (std::sscanf(line.c_str(), " EXTRN %31s (%127[^)])", type, name) == 2) {
            external_types[name] = type;
        } else if (std::sscanf(line.c_str(), "%127s SEGMENT %31s", name, type) == 2) {
            segment_types[name] = type;
            data_lines.push_back(line);
        } else if (std::sscanf(line.c_str(), " RSEG %127s", name) == 1) {
            current = name;
            data_lines.push_back(line);
        } else if (!label_of(line).empty()) {
            data_types[label_of(line)] =
                segment_types[current] == "BIT" ? "BIT" : segment_types[current];
            data_lines.push_back(line);
        }
    }

    // The code: pieces cut at functions.
    const std::size_t code_lines = lines.size() - at;
    const std::size_t code_start = at;
    std::vector<Piece> pieces(1);
    std::string declaration, segment;
    for (; at < lines.size(); ++at) {
        const std::string& line = lines[at];
        if (std::all_of(line.begin(), line.end(), [](char c) { return c == ' '; })) continue;
        char name[128];
        if (line.find(" SEGMENT CODE") != std::string::npos) {
            declaration = line;
            continue;
        }
        if (std::sscanf(line.c_str(), " RSEG %127s", name) == 1) {
            segment = name;
            pieces.back().lines.push_back(declaration);
            pieces.back().lines.push_back(line);
            continue;
        }
        if (line.find("        END") == 0) break;
        if (starts_with(line, "FN_") && static_cast<int>(pieces.size()) < modules &&
            (at - code_start) * static_cast<std::size_t>(modules) >= pieces.size() * code_lines) {
            pieces.emplace_back();
            pieces.back().lines.push_back(declaration);
            pieces.back().lines.push_back("        RSEG    " + segment);
        }
        Piece& piece = pieces.back();
        piece.lines.push_back(line);
        if (const std::string label = label_of(line); !label.empty()) piece.defines.insert(label);
        for (const std::string& used : identifiers(line))
            piece.uses.insert(used);
    }

    std::map<std::string, int> owner;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        for (const std::string& label : pieces[p].defines)
            owner[label] = static_cast<int>(p);
    }
    for (const auto& entry : data_types)
        owner[entry.first] = 0;
    for (const auto& entry : external_types)
        owner[entry.first] = 0;
    std::set<std::string> exported;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
        for (const std::string& used : pieces[p].uses) {
            const auto it = owner.find(used);
            if (it != owner.end() && it->second != static_cast<int>(p)) exported.insert(used);
        }
    }
    const auto type_of = [&](const std::string& name) -> std::string {
        if (auto it = data_types.find(name); it != data_types.end()) return it->second;
        if (auto it = external_types.find(name); it != external_types.end()) return it->second;
        return "CODE";
    };

    for (std::size_t p = 0; p < pieces.size(); ++p) {
        std::ofstream out(out_dir + "/m" + std::to_string(p) + ".src");
        out << "        NAME    M" << p << "\n";
        for (const std::string& line : equates)
            out << line << "\n";
        for (const std::string& used : pieces[p].uses) {
            const auto it = owner.find(used);
            if (it != owner.end() && it->second != static_cast<int>(p))
                out << "        EXTRN   " << type_of(used) << " (" << used << ")\n";
        }
        std::set<std::string> own = pieces[p].defines;
        if (p == 0) {
            for (const auto& entry : owner) {
                if (entry.second == 0) own.insert(entry.first);
            }
        }
        for (const std::string& label : own) {
            if (exported.count(label)) out << "        PUBLIC  " << label << "\n";
        }
        if (p == 0) {
            // The data of the program and the externals that the generator leaves undefined.
            for (const std::string& line : data_lines)
                out << line << "\n";
            int number = 1;
            std::string code_externals;
            for (const auto& [name, type] : external_types) {
                if (type == "NUMBER") {
                    out << name << " EQU " << number++ << "\n";
                } else if (type == "CODE") {
                    code_externals += name + ":  RET\n";
                } else {
                    out << "        RSEG    " << (type == "BIT" ? "FLAGS" : "VARS") << "\n"
                        << name << ": " << (type == "BIT" ? "DBIT" : "DS") << " 1\n";
                }
            }
            out << "EXTCODE SEGMENT CODE\n        RSEG    EXTCODE\n" << code_externals;
        }
        for (const std::string& line : pieces[p].lines)
            out << line << "\n";
        out << "        END\n";
    }
    return 0;
}

}  // namespace
}  // namespace kelvar

int main(int argc, char** argv) {
    return kelvar::split_main(argc, argv);
}
