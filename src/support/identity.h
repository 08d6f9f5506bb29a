#pragma once
// The program's identity, set from the values at the top of CMakeLists.txt, so the version, names
// and service address are set in one place. CMake writes their definitions (identity.cpp in the
// build tree) and not this header: a tree of another version or in another folder compiles that
// one file differently, and every other file is the same as in any tree (one cached object).

namespace vorda::identity {

extern const char* const kProductName;
extern const char* const kVersion;
extern const unsigned kVersionMajor;
extern const unsigned kVersionMinor;
extern const unsigned kVersionPatch;
// Names the per-user folders, the autostart entry and the keyring schema.
extern const char* const kIdentifier;
// The maker's web service, without a trailing slash: the update feed, the region catalogue and
// the health probe (VORDA_API_BASE overrides it at run time).
extern const char* const kServiceBase;

}  // namespace vorda::identity
