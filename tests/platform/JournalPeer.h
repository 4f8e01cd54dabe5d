// What the journal emitter and the journald peer test agree on.
#ifndef TAMSEL_TESTS_PLATFORM_JOURNALPEER_H
#define TAMSEL_TESTS_PLATFORM_JOURNALPEER_H

namespace tamsel::testing {

inline constexpr const char* kPeerSubsystem = "org.drevin.peer";
inline constexpr const char* kPeerCategory = "JournaldPeer";
// Passed only as a string argument: it must never reach the journal.
inline constexpr const char* kPeerSecret = "secret-value";

}  // namespace tamsel::testing

// The last entry of every mode; once it is stored, so is everything written before it.
#define TAMSEL_PEER_END_MARKER "tamsel-journal-emitter: end of entries"

#endif
