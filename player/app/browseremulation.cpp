/*
 * Derives the emulation value from the installed browser's major version and writes it for one
 * executable.
 */
#include "player/app/browseremulation.h"

#include <cstdlib>

#include "platform/base/regstore.h"

long SetBrowserEmulation(const std::string& exeName) {
  std::string version;
  if (!vyx::RegReadString(kBrowserKey, "Version", &version)) version.clear();
  if (version.size() > 63) version.resize(63);
  const size_t dot = version.find('.');
  // A version without a dot, or none read, writes nothing; "11.0" gives 11000.
  if (dot == std::string::npos) return ERROR_FILE_NOT_FOUND;
  const DWORD value = static_cast<DWORD>(std::atoi(version.substr(0, dot).c_str()) * 1000);
  return vyx::RegWriteDword(kEmulationKey, exeName, value);
}
