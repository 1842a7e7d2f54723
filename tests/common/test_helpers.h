// Small helpers shared by the test programs: text searches, whole-file reads and writes, byte
// strings. Header only; tests/CMakeLists.txt puts this folder on every test's include path.
#pragma once

#include <stdint.h>

#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace testhelp {

using Bytes = std::vector<uint8_t>;

inline bool contains(const std::string& text, const std::string& part)
{
   return text.find(part) != std::string::npos;
}

// How often part stands in text, overlapping places counted.
inline int count(const std::string& text, const std::string& part)
{
   int n = 0;
   for ( size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1) )
      n++;
   return n;
}

// The whole file as it is on disk; "" when it cannot be read.
inline std::string readFile(const std::string& path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file with text (no temporary file: tests write what they read back themselves).
inline void writeFile(const std::string& path, const std::string& text)
{
   std::ofstream(path, std::ios::binary) << text;
}

// The complete lines of a text; a last line without its newline is left out.
inline std::vector<std::string> completeLines(const std::string& text)
{
   std::vector<std::string> lines;
   size_t at = 0;
   for ( size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1 )
      lines.push_back(text.substr(at, nl - at));
   return lines;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
   Bytes all;
   for ( const Bytes& p : parts )
      all.insert(all.end(), p.begin(), p.end());
   return all;
}

} // namespace testhelp
