// The fixed "line" numbers of raise sites and trace lines.
//
// Most raise sites write their own source line (__LINE__) into the error
// details. The sites below write a fixed number instead: it is part of the
// interface, not where the code is. Hosts and the people reading their logs
// know these errors by file and line (docs/api.md gives them), so a site
// keeps its number however the source around it moves. The file is still
// the site's own (__FILE__). A new raise site writes __LINE__; a number here
// never changes.
#pragma once

#include <cstdint>

namespace nFixedLine {

// vesk/VeskUtils: reading request fields and documents.
constexpr int32_t kMissingField = 257;                // a required member is missing
constexpr int32_t kFieldOfWrongKind = 266;            // a member of another JSON kind
constexpr int32_t kSeedNotAnObject = 509;             // a seeds element
constexpr int32_t kDestinationNotAString = 87;        // a destinations element
constexpr int32_t kUnexpectedConstraintKind = 371;    // a handled constraint's value
constexpr int32_t kRequiredModifierKind = 892;        // a required route modifier's value
constexpr int32_t kHandledConstraintsNoBuffer = 184;  // the reallocator gave no buffer
constexpr int32_t kHandledConstraintsOutOfMemory = 191;

// qzkelra/types: seed constraints and route modifiers.
constexpr int32_t kDeviceNotWhole = 40;           // "qzkelUseIDevice" with a fraction or exponent
constexpr int32_t kDeviceNotConvertible = 48;     // "qzkelUseIDevice" out of range
constexpr int32_t kUnknownNumberConstraint = 54;  // a number-valued row without a seed field
constexpr int32_t kUnknownTextModifier = 59;      // an unrecognised required modifier, text value
constexpr int32_t kUnknownFlagModifier = 74;      // the same with a boolean value

// qzkelra/RoutingAdaptorInterface: the exports' own raises, and the line
// each export writes with a standard exception that reached its frame.
constexpr int32_t kDestinationsOutOfMemory = 139;  // calculateRoute
constexpr int32_t kTerminalPathOutOfMemory = 257;  // getRouteTerminalPath
constexpr int32_t kCreateSessionFrame = 88;
constexpr int32_t kCalculateRouteFrame = 159;
constexpr int32_t kReserveRouteFrame = 182;
constexpr int32_t kProgramRouteFrame = 196;
constexpr int32_t kUnprogramRouteFrame = 208;
constexpr int32_t kUnreserveRouteFrame = 221;
constexpr int32_t kDestroyRouteFrame = 241;
constexpr int32_t kGetRouteTerminalPathFrame = 266;

// qzkelra/terminalDictionary: the frame of getAllTerminals.
constexpr int32_t kGetAllTerminalsFrame = 96;

// qzkelra/tSession: the trace lines of a candidate route that failed.
constexpr int32_t kFailedCandidate = 271;  // "Failed making route."
constexpr int32_t kFailedCandidateSource = 272;
constexpr int32_t kFailedCandidateDestination = 273;
constexpr int32_t kFailedCandidateToken = 274;
constexpr int32_t kFailedCandidateStatus = 275;

// quarks/synchronization: a lock that could not be initialised.
constexpr int32_t kLockInitialisation = 862;

}  // namespace nFixedLine
