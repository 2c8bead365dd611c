// For the test that holds the property list reader against a reference reader: for each file
// named on the command line, one line with the identifier the reader finds, in hexadecimal so
// that any byte survives, or "none".
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "property_list/property_list.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) return 2;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::optional<std::string> identifier =
        audiosnap::bundleIdentifierFromPropertyList(bytes);
    if (!identifier) {
      std::puts("none");
      continue;
    }
    std::string hex = "=";
    for (const unsigned char byte : *identifier) {
      constexpr char kDigits[] = "0123456789abcdef";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0x0F];
    }
    std::puts(hex.c_str());
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
