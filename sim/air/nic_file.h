// Test helpers: a temporary install directory holding a NIC info file that lists given
// interface names, so the library's own list (loaded lazily from that file) knows them.
#pragma once

#include <string>
#include <vector>

namespace air {

// Creates a fresh temporary directory with config/ and logs/, makes it the current
// directory and returns its path. The directory is removed by RemoveInstallDir.
std::string MakeInstallDir(const char* tag);
void RemoveInstallDir(const std::string& path);

// Writes "config/current_nics.cfg" in the current directory: one record per name (driver
// rtl88xxau, supported, band 5.8 GHz), in the order given, with its checksum.
void WriteNicFile(const std::vector<std::string>& names);

} // namespace air
