// Unit crvping: the process-wide table of the engine's entry points, bound from the
// engine image the program carries as its resource "CORVANE20_DTA".
#pragma once

#include <cstdint>

#include "engine/core/corvane20_entry_points.h"

namespace crv {

// The slots in binding order; each is null until bound.
struct EntryPointTable {
#define CRV_ENTRY_POINT_SLOT(field, name) decltype(&name) field;
    CORVANE_ENTRY_POINTS(CRV_ENTRY_POINT_SLOT)
#undef CRV_ENTRY_POINT_SLOT
};

// The export names of the slots, in the same order.
inline constexpr const char* kEntryPointNames[] = {
#define CRV_ENTRY_POINT_NAME(field, name) #name,
    CORVANE_ENTRY_POINTS(CRV_ENTRY_POINT_NAME)
#undef CRV_ENTRY_POINT_NAME
};

inline constexpr char16_t kEngineResourceName[] = u"corvane20_dta";

EntryPointTable& EntryPoints();

// Finds the resource, maps the engine image and fills the table; every failure leaves
// slots null.
void BindEntryPoints();
void ClearEntryPoints();

// The units' start and end in program order: the loader lock and the bound table at
// start, the cleared table, the released image and the lock at end. The program holds
// one for its whole life, created before its windows and destroyed before them.
class EngineSession {
  public:
    EngineSession();
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;
};

}  // namespace crv
