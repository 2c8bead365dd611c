#pragma once

#include <string>

#include "inventory/bundle_budget.h"
#include "inventory/bundle_info_list.h"

namespace audiosnap {

// Reads one candidate Info.plist of a bundle, a regular file of at most what `budget` still
// allows (BundleBudget::listByteLimit), and spends the bytes read. The path is the recording
// process's to choose, so nothing but a regular file is ever read and nothing that is opened can
// hold the poll: a FIFO, a device or a socket there, or a link to one, is refused before any
// read, and opening it cannot wait for a writer; a dataless file (evicted by a file provider) is
// read with this thread's materialisation turned off, so it fails instead of being fetched. No
// such file (or a path through something that is not a directory) is `missing`; anything else
// that does not give the file's bytes is `unusable`. A file on a network volume that stops
// answering can still hold the read.
ListFileRead readInfoPlistFile(const std::string& path, BundleBudget& budget,
                               std::string& contents);

}  // namespace audiosnap
