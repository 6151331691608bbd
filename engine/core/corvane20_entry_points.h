/* The entry points of corvane20.h, each named once, for hosts that build their tables of
   them: X(field, export). A host passes its own X to generate slots, names or binds. */
#ifndef CORVANE20_ENTRY_POINTS_H
#define CORVANE20_ENTRY_POINTS_H

#include "engine/core/corvane20.h"

/* What a host binds, in the order the component binds them. */
#define CORVANE_ENTRY_POINTS(X)                                \
    X(EvtStr, Corvane_EvtStr)                                  \
    X(Stream, Corvane_Stream)                                  \
    X(Create, Corvane_Ping_Create)                             \
    X(Destroy, Corvane_Ping_Destroy)                           \
    X(Set, Corvane_Ping_Set)                                   \
    X(Get, Corvane_Ping_Get)                                   \
    X(GetLastError, Corvane_Ping_GetLastError)                 \
    X(GetLastErrorCode, Corvane_Ping_GetLastErrorCode)         \
    X(SetLastErrorAndCode, Corvane_Ping_SetLastErrorAndCode)   \
    X(GetEventError, Corvane_Ping_GetEventError)               \
    X(GetEventErrorCode, Corvane_Ping_GetEventErrorCode)       \
    X(SetEventErrorAndCode, Corvane_Ping_SetEventErrorAndCode) \
    X(CheckIndex, Corvane_Ping_CheckIndex)                     \
    X(Do, Corvane_Ping_Do)

/* The module's own start and end, exported as well; the module runs them itself when it
   is attached and detached, so the component leaves them alone. */
#define CORVANE_STATIC_ENTRY_POINTS(X)     \
    X(StaticInit, Corvane_Ping_StaticInit) \
    X(StaticDestroy, Corvane_Ping_StaticDestroy)

#endif /* CORVANE20_ENTRY_POINTS_H */
