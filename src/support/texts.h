#pragma once
// Answers that several modules give word for word, kept here so that they cannot drift apart.

namespace vorda::texts {

// A task found a state's lock poisoned: an earlier holder failed inside it (see PoisonLock).
inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

}  // namespace vorda::texts
