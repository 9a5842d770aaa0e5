// Bus kinds and names: the four-character bus type codes, the small tables
// between codes and bus type names, and every name form the adaptor builds
// (printf semantics, bounded and truncated) or reads back (scanf semantics).
//
// Everything here is a pure function over text and numbers: no state, no
// lock, callable from any thread. Built names are returned as tQzString, so
// building one may throw std::bad_alloc; nothing else throws except where a
// function says it raises.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qzhuxu/tQzAllocator.h"
#include "qzkelra/tSharedText.h"
#include "qzkelu/qzkeluTypes.h"

namespace RoutingAdaptor {

// Bus type codes reported by the interconnect manager.
constexpr uint32_t kCodeTpxi = kelCode("tpxi");  // PXI trigger bus
constexpr uint32_t kCodeTpxs = kelCode("tpxs");  // PXI star trigger bus
constexpr uint32_t kCodePdsa = kelCode("pdsa");  // PXI Express DStar, letter A
constexpr uint32_t kCodePdsb = kelCode("pdsb");  // letter B
constexpr uint32_t kCodePdsc = kelCode("pdsc");  // letter C
constexpr uint32_t kCodeTkrx = kelCode("tkrx");  // KRIX inter-board trigger bus
constexpr uint32_t kCodeTdrx = kelCode("tdrx");  // digital bus of a DRUX chassis
constexpr uint32_t kCodeTzln = kelCode("tzln");  // zLUN trigger bus, never routed
constexpr uint32_t kCodePc10 = kelCode("pc10");  // the adaptor's own clock bus
// Arguments to the manager only: the class of buses listed, the listing code.
constexpr uint32_t kCodeTrig = kelCode("trig");
constexpr uint32_t kCodeDflt = kelCode("dflt");

// Bus type names.
constexpr const char* kTypePxiTrig = "PXI_Trig";
constexpr const char* kTypePxiStar = "PXI_Star";
constexpr const char* kTypePxiStarController = "PXI_Star_Controller";
constexpr const char* kTypePxiClk10In = "PXI_Clk10_In";
constexpr const char* kTypePxieDStar = "PXIe_DStar";
constexpr const char* kTypePxieDStarController = "PXIe_DStar_Controller";
constexpr const char* kTypeKrix = "KRIX";
constexpr const char* kTypeDruxDigital = "DRUX_Digital";
constexpr const char* kTypeZlunTrig = "zLUN_Trig";

// Longest names kept by the bounded builders; longer results are cut.
constexpr size_t kChassisNameLength = 20;               // "PXIChassis%d"
constexpr size_t kBusNameLength = 127;                  // line, set, controller, clock bus
constexpr size_t kClockInterconnectBusNameLength = 29;  // "PXIChassis%dClk10In%d_Vesk"
constexpr size_t kTerminalSuffixLength = 14;

// printf into a buffer of maxLength + 1 bytes (maxLength at most 127): the
// result keeps at most maxLength characters.
tQzString formatBounded(size_t maxLength, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The same as a shared text.
tSharedText formatBoundedText(size_t maxLength, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// ---- scanf-style reading ---------------------------------------------------

// What scanName read: the %d values and %c characters in the order assigned.
struct tScanned {
  int32_t numbers[2] = {};
  char characters[2] = {};
};

// Matches `text` against a scanf format and returns the number of assigned
// conversions, as sscanf does (0 where sscanf would return EOF). Supported
// directives: literal characters, white space, %d, %*d, %c, %*c, %*[set] and
// %%; at most two %d and two %c assign. Matching stops at the first failure;
// text after the format's end is ignored.
//
// Unlike sscanf, every input has a defined result: a %d whose value does not
// fit in int32_t fails (it is not assigned and matching stops there); %*d
// skips a digit run of any length, as no value is stored.
int scanName(const char* text, const char* format, tScanned& out);

// ---- interconnect bus names ------------------------------------------------

enum tNameForm : int32_t {
  kFormNone = 0,
  kFormReal = 1,
  kFormSimulated = 2,
};

// Reads a PXI or PXI Express bus name by its code: the real form gives
// chassis and index; the simulated form gives the chassis and index 1.
// Codes other than tpxi, tpxs, pdsa, pdsb and pdsc give kFormNone. `chassis`
// and `index` are written only when the result is not kFormNone.
tNameForm parseInterconnectBusName(const char* name, uint32_t code, int32_t& chassis,
                                   int32_t& index);

// "{name}" for KRIX, the name itself for DRUX, "PXIChassis%d" (at most 20
// characters) for a readable PXI or PXI Express name; empty otherwise.
tQzString getChassisName(const char* name, uint32_t code);

// ---- tables ----------------------------------------------------------------

// The bus type name of a code (not pc10). An unknown code sets `status` to
// QZKELRA_ERROR_BAD_VALUE and gives ""; the caller raises it. Does nothing
// ("") when `status` is already negative.
const char* getBusTypeName(uint32_t code, int32_t& status);

// "PXI_Star" -> "PXI_Star_Controller", "PXIe_DStar" -> "PXIe_DStar_Controller";
// otherwise as getBusTypeName.
const char* getControllerBusType(const char* typeName, int32_t& status);

// pdsa 0, pdsb 1, pdsc 2; raises QZKELRA_ERROR_BAD_VALUE for any other code.
uint32_t getDStarLetterIndex(uint32_t code);

// The suffix format of a terminal of (type name, code), "" when no row
// matches both.
const char* getTerminalSuffix(const char* typeName, uint32_t code);

// ---- derived names ---------------------------------------------------------
// makeLineBusName and makeControllerBusName live with the discovery code
// (InterconnectBusData.cpp), whose file their errors name.

// Line bus of a star bus ("%sLine%d") or set bus of a DStar bus
// ("PXIeChassis%dDStarTrigger%dSet%d"; a simulated DStar name gives
// "PXIChassis%dSimulatedDStarTriggerBusSet%d"). Raises
// QZKELRA_ERROR_STD_EXCEPTION for an unreadable DStar name and for any other
// type name.
tSharedText makeLineBusName(const char* busName, const char* typeName, int32_t line);

// Controller bus of a star bus ("%sController") or of a DStar bus
// ("PXIeChassis%dDStarTrigger%dController", shared by the letters A, B and C).
// Raises QZKELRA_ERROR_WRONG_STATE when the DStar name is not of the real
// form, QZKELRA_ERROR_STD_EXCEPTION for any other type name.
tSharedText makeControllerBusName(const char* busName, const char* typeName);

// "PXIChassis%dSimulatedClk10In" for a simulated star bus (form 2), else
// "PXIChassis%dClk10In".
tSharedText makeClockBusName(int32_t form, int32_t chassis);

// Name of the clock bus the adaptor creates: "PXIChassis%dClk10In%d_Vesk",
// at most 29 characters.
tQzString makeClockInterconnectBusName(int32_t chassis, int32_t index);

// The bus name followed by the suffix of (type name, code) formatted with the
// line (line / 3 for "PXIe_DStar_Controller"), the suffix cut to 14
// characters.
tQzString makeTerminalName(const char* busName, const char* typeName, uint32_t code, uint32_t line);
// The same as a shared text, made in one allocation.
tSharedText makeSharedTerminalName(const tSharedText& busName, const char* typeName, uint32_t code,
                                   uint32_t line);

// ---- read-back of derived names ---------------------------------------------

// "PXIeChassis%*dDStarTrigger%dSet%d": true with index and set when both are
// read.
bool parseSetBusName(const char* name, int32_t& index, int32_t& set);

// "PXIChassis%*dStarTrigger%dLine%d": true with index and line when both are
// read.
bool parseStarLineBusName(const char* name, int32_t& index, int32_t& line);

}  // namespace RoutingAdaptor
