// The real frameworks: their objects and reads are their own, so there is nothing to reset or to
// look at, and proc_pidpath knows every process.
#include "platform_checks.h"

namespace audiosnap::platform_checks {

void reset() {}

void expectNothingAmiss(std::size_t) {}

void knowOwnExecutable(const std::string&) {}

}  // namespace audiosnap::platform_checks
