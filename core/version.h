// The version texts of the banner and of the listing's page header.
#pragma once

#include <string>
#include <string_view>

namespace kelvar {

// The release and revision of the tool chain ("v1r0"), as the banners of its programs
// show it.
std::string release_text();
std::string banner_line();           // the console banner, with its newline
std::string listing_version_line();  // the first line of every listing page
// The answer to --version of every program of the package: the program's name and
// the package's version, with a newline ("kelvar 1.0").
std::string package_version_line(std::string_view program);

}  // namespace kelvar
