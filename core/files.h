// The assembler's few file operations, each ending the run with a fixed fatal
// message when the file system refuses, and the temporary work file.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace kelvar {

FILE* open_source(const std::string& name, bool binary);
// A new stream for writing (and reading, in binary mode); an existing file is emptied.
FILE* create_file(const std::string& name, bool binary);

// The name of a file that does not exist yet, in `directory` (absent: the current
// one); none when a whole round of the letter counter found every name taken.
std::optional<std::string> make_temp_name(const std::optional<std::string>& directory,
                                          const std::string& prefix, const std::string& suffix);
// The same with the test of a taken name given: `taken` may also claim a free name
// (create the file exclusively), so that no other process can take it in between.
std::optional<std::string> make_temp_name(const std::optional<std::string>& directory,
                                          const std::string& prefix, const std::string& suffix,
                                          const std::function<bool(const std::string&)>& taken);

// The letter counter behind the stamp: a, b, .. z, aa, ba, .. zzzz, then aaaa.
void advance_temp_letters(std::string& letters);
// The name that make_temp_name builds from a directory, stamp and counter.
std::string build_temp_name(const std::string& directory, const std::string& prefix,
                            const std::string& stamp, const std::string& suffix);

// Creates the work file exclusively in TMPDIR.
void create_work_file();
FILE* work_file();
const std::string& work_file_name();
void reopen_work_file();
// Closes and removes the work file, if it was created.
void remove_work_file();

// The object file, created in binary mode like create_file; an interrupt from here on
// removes it, when it is a plain file.
FILE* create_object_file(const std::string& name);
// From an interrupt handler, with async-signal-safe calls only: removes the work file
// and the object file that this run created, when they exist.
void remove_files_from_signal();

// The write check after every byte of the object file.
void check_write(FILE* stream);

}  // namespace kelvar
