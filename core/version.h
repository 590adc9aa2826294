// The version texts of the banner and of the listing's page header.
#pragma once

#include <string>

namespace kelvar {

std::string banner_line();           // the console banner, with its newline
std::string listing_version_line();  // the first line of every listing page

}  // namespace kelvar
