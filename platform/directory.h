#pragma once

#include <string>
#include <vector>

namespace quilvane::platform {

// The names (not paths) of the entries of folder `path`, files and folders,
// without "." and "..", in the order the system gives them; UTF-8. An empty
// `path` is the current folder. Throws SystemError when the folder cannot be
// read.
std::vector<std::string> ListDirectory(const std::string& path);

// Whether the folders `a` and `b` are the same folder of the same volume,
// however each path reaches it (links, letter case, a trailing dot or
// blank, a short name). Throws SystemError when either cannot be examined.
bool SameFolder(const std::string& a, const std::string& b);

}  // namespace quilvane::platform
