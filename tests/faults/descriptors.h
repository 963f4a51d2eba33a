#pragma once
// The descriptors this process holds, read from /proc, to show that a scenario leaves none
// behind.

#include <map>
#include <string>

// Each open descriptor with what it names (a path, or a kind such as pipe:[123]).
std::map<int, std::string> OpenDescriptors();

// How many open descriptors name Path.
int DescriptorsOn(const std::string& Path);

// The descriptors in After that are not in Before, or name something else there, one per
// line; empty when there are none.
std::string NewDescriptors(const std::map<int, std::string>& Before,
                           const std::map<int, std::string>& After);
