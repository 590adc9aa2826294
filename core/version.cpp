// The version texts of the banner and of the listing's page header.
#include "core/version.h"

#include <cstddef>

#ifndef KELVAR_RELEASE_VERSION
#define KELVAR_RELEASE_VERSION "1"
#endif
#ifndef KELVAR_RELEASE_REVISION
#define KELVAR_RELEASE_REVISION "0"
#endif
#ifndef KELVAR_PACKAGE_VERSION
#define KELVAR_PACKAGE_VERSION "1.0"
#endif

namespace kelvar {
namespace {

constexpr const char* TITLE = "MARVEN 8051 assembler";
constexpr const char* BUILD = "064";
constexpr std::size_t BANNER_TITLE_FIELD = 32;
constexpr std::size_t LISTING_LINE_ROOM = 76;  // title and version text, their blank apart

std::string version_text() {
    return release_text() + " Build " + BUILD;
}

}  // namespace

std::string release_text() {
    return std::string("v") + KELVAR_RELEASE_VERSION + "r" + KELVAR_RELEASE_REVISION;
}

std::string banner_line() {
    std::string title = TITLE;
    if (title.size() < BANNER_TITLE_FIELD) title.resize(BANNER_TITLE_FIELD, ' ');
    return title + version_text() + "\n";
}

std::string listing_version_line() {
    std::string version = version_text();
    std::string title = TITLE;
    // A version text too long for the line leaves no room for the title.
    if (version.size() > LISTING_LINE_ROOM) version.resize(LISTING_LINE_ROOM);
    if (title.size() > LISTING_LINE_ROOM - version.size()) {
        title.resize(LISTING_LINE_ROOM - version.size());
    }
    return title + " " + version + "\n";
}

std::string package_version_line(std::string_view program) {
    return std::string(program) + " " + KELVAR_PACKAGE_VERSION + "\n";
}

}  // namespace kelvar
