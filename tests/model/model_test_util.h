// Helpers of the model tests: an install dir ready for the store, a record with a non-default value
// in every field the file holds, and byte-wise record comparison.
#pragma once

#include <string>
#include <vector>

#include <zarn/models.h>

namespace modeltest {

// Creates logs/, config/models/ and tmp/zarn/ in the install dir (the current directory).
void prepareInstallDir();
// Marks the board a controller (tmp/zarn/config_systype.txt) or a vehicle.
void setStation(bool station);
// Writes config/system_type.txt: vehicle role, camera present, camera type code.
void setCameraType(int type);

// Every field that the version-7 file stores gets a value different from its default, chosen so
// that the reader's clamps and validate_settings leave it as it is.
void fillRich(Model& m);

// Expects both records to be equal byte for byte, apart from long_name (compared as text).
// Reports the first differing offsets.
void expectSameRecord(const Model& expected, const Model& actual);

std::vector<std::string> fileLines(const std::string& path);
void writeLines(const std::string& path, const std::vector<std::string>& lines, size_t count);
std::string logText();
bool logContains(const std::string& text);

} // namespace modeltest
