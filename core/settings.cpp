/*
 * Holds the single RunSettings object and the operations that change it; the small setters replace
 * their own fields, while set_command_line_settings replaces the whole object, so earlier values
 * survive only if the caller built on a copy of settings().
 */
#include "core/settings.h"

#include <utility>

namespace kelvar {

namespace detail {
RunSettings run_settings;
}

namespace {
RunSettings& run() {
    return detail::run_settings;
}
}  // namespace

void set_program(std::string name, std::string argument0) {
    run().ProgramName = std::move(name);
    run().Argument0 = std::move(argument0);
}

void set_command_line_settings(RunSettings settings) {
    run() = std::move(settings);
}

void set_object_name(std::optional<std::string> name) {
    run().ObjectName = std::move(name);
}

void set_listing_name(std::optional<std::string> name) {
    run().ListingFileForPass[2] = std::move(name);
}

// Copies the name slot 2 holds at the moment of the call, so a later set_listing_name leaves the
// slots of passes 0 and 1 with the earlier name.
void set_listing_of_every_pass(bool every_pass) {
    RunSettings& r = run();
    if (every_pass) {
        r.ListingFileForPass[0] = r.ListingFileForPass[2];
        r.ListingFileForPass[1] = r.ListingFileForPass[2];
    } else {
        r.ListingFileForPass[0].reset();
        r.ListingFileForPass[1].reset();
    }
}

void set_module_name(std::string name) {
    run().ModuleName = std::move(name);
}

void set_control_flags(uint16_t flags) {
    run().ControlFlags = flags;
}

void set_default_control_flags(uint16_t flags) {
    run().DefaultControlFlags = flags;
}

void set_asm_line_info(bool on) {
    run().AsmLineInfo = on;
}

}  // namespace kelvar
