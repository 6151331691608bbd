/*
 * Holds the single process-wide entry-point table and fills it from the engine image carried as a
 * resource. BindEntryPoints clears the table, maps the image through crvcore and looks up each
 * export listed in CORVANE_ENTRY_POINTS into its slot. EngineSession orders the lifetime: loader
 * lock, then binding; at the end the table is cleared, then the image is released and the lock
 * destroyed.
 */
#include "component/crvping/entry_points.h"

#include "component/crvcore/engine_image.h"
#include "platform/resources.h"

namespace crv {

namespace {

EntryPointTable g_table{};
// What this unit's own load returned, for the release at program end.
void* g_base = nullptr;
void* g_entry = nullptr;

template <typename F>
void Bind(void* base, const char* name, F& slot) {
    slot = reinterpret_cast<F>(crvcore::FindEngineExport(base, name));
}

}  // namespace

EntryPointTable& EntryPoints() {
    return g_table;
}

void ClearEntryPoints() {
    g_table = EntryPointTable{};
}

void BindEntryPoints() {
    ClearEntryPoints();
    void* resource = plat::FindResourceW(nullptr, kEngineResourceName, plat::RT_RCDATA);
    if (resource == nullptr) return;
    void* loaded = plat::LoadResource(nullptr, resource);
    const void* bytes = loaded != nullptr ? plat::LockResource(loaded) : nullptr;
    if (bytes == nullptr) return;

    // g_base and g_entry are kept so the session's end can run detach and release this same
    // mapping.
    g_base = crvcore::LoadEngineImage(bytes, plat::SizeofResource(nullptr, resource), &g_entry);
    if (g_base != nullptr) {
#define CRV_BIND_ENTRY_POINT(field, name) Bind(g_base, #name, g_table.field);
        CORVANE_ENTRY_POINTS(CRV_BIND_ENTRY_POINT)
#undef CRV_BIND_ENTRY_POINT
    }
    plat::FreeResource(loaded);
}

EngineSession::EngineSession() {
    crvcore::CreateLoaderLock();
    BindEntryPoints();
}

EngineSession::~EngineSession() {
    // Cleared first so that no slot points into the image once it is released.
    ClearEntryPoints();
    crvcore::FreeEngineImage(g_base, g_entry);
    g_base = nullptr;
    g_entry = nullptr;
    crvcore::DestroyLoaderLock();
}

}  // namespace crv
