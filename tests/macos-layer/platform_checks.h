#pragma once

// What a table of the macOS layer can see of the platform beneath it. The stand-in shows every
// object and every misuse of its calls; of the real frameworks a test sees only their answers.

#include <cstddef>
#include <cstdint>
#include <string>

namespace audiosnap::platform_checks {

// Starts a test from a fresh platform (the stand-in's); nothing to do on the real one.
void reset();

// Adds a test failure for whatever the platform saw go wrong: on the stand-in, an object never
// released, a misuse of its calls, or a file that its own calls read past `largestRead` bytes.
void expectNothingAmiss(std::size_t largestRead = SIZE_MAX);

// Lets proc_pidpath answer for this process with the path of its executable: the real call knows
// it, the stand-in's answers from a table.
void knowOwnExecutable(const std::string& path);

}  // namespace audiosnap::platform_checks
