// The files a rewrite writes beside the old one, "<file>.<process id>-<number>.tmp":
// their names, and the removal of those that rewrites killed on the way left behind.
#pragma once

#include <cstddef>

namespace qev {

constexpr std::size_t kBesideSuffixCapacity = 48;

// A name beside target that no other rewrite, in this process or another, takes at the
// same time; false when it would need more than capacity.
bool NameBeside(const char16_t* target, char16_t* name, std::size_t capacity);

// Removes the files of that pattern beside target whose process no longer runs on this
// machine; those of a running process, this one too, stay.
void RemoveStaleBeside(const char16_t* target);

}  // namespace qev
