#pragma once
// Checks of the names a shared library offers to a host that loads it.
#include <string>
#include <vector>

namespace vyx::testing {

// The libopus decoder names, and the encoder names, that a library forwarding
// libopus offers.
const std::vector<std::string>& OpusDecoderNames();
const std::vector<std::string>& OpusEncoderNames();

// Looks each name up through `lib` (a dlopen handle). Returns one line for
// each name that is missing or, when `ownFile` is given, that is defined in a
// file whose path does not contain `ownFile` (a lookup through the handle
// also searches the library's own dependencies). Empty when all is well.
std::vector<std::string> ExportProblems(void* lib, const std::vector<std::string>& names,
                                        const std::string& ownFile = std::string());

}  // namespace vyx::testing
