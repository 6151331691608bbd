/*
 * Opens the engine shared object once and fills an EntryPoints table by looking up each exported
 * name. The library path comes from an environment variable or the build-time default, and a
 * missing library or name aborts the test program. Ping wraps one engine handle from Create to
 * Destroy and sends every property and method call through that single table. Text arguments
 * travel as pointers cast to intptr_t slot values. The UTF-16 forms add CORVANE_WIDE_ID_OFFSET to
 * the property or method id and then call the same entry point.
 */
#include "tests/entry_points/engine_module.h"

#include <cstdio>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/module.h"
#include "tests/support/slot_text.h"

namespace test {

namespace {

// Looks up one exported name and casts its address to the slot's function-pointer type F. Aborting
// here means no test can ever call through a null slot for a missing entry point.
template <typename F>
void Bind(void* library, const char* name, F& slot) {
    void* address = plat::GetProcAddress(library, name);
    if (address == nullptr) {
        std::fprintf(stderr, "entry point %s missing\n", name);
        std::abort();
    }
    slot = reinterpret_cast<F>(address);
}

EntryPoints Load() {
    // A copy elsewhere, for a user who cannot reach the build tree.
    const char* copy = std::getenv("CORVANE_ENGINE_FILE");
    // If CORVANE_ENGINE_FILE is unset or empty, the build-time CORVANE_ENGINE_PATH is used
    // instead.
    const char* path = copy != nullptr && copy[0] != '\0' ? copy : CORVANE_ENGINE_PATH;
    // The system's own loader: dlopen on Linux, LoadLibraryA on Windows.
    void* library = plat::LoadLibraryA(path);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: error %u\n", path,
                     static_cast<unsigned>(plat::GetLastError()));
        std::abort();
    }
    // Value-initialised, so every slot starts null before binding.
    EntryPoints e{};
// Each X-macro entry binds one field using its stringised exported name, so the names looked up
// follow the two entry-point lists exactly.
#define TEST_BIND_ENTRY_POINT(field, name) Bind(library, #name, e.field);
    CORVANE_STATIC_ENTRY_POINTS(TEST_BIND_ENTRY_POINT)
    CORVANE_ENTRY_POINTS(TEST_BIND_ENTRY_POINT)
#undef TEST_BIND_ENTRY_POINT
    return e;
}

}  // namespace

// A function-local static: Load runs on the first call from any test or Ping constructor. C++
// guarantees it runs only once, even if several threads arrive at the same time.
const EntryPoints& Engine() {
    static const EntryPoints entries = Load();
    return entries;
}

// A null handle from Create aborts the program, so every other member passes handle_ without
// checking it.
Ping::Ping(CorvaneEventCallback callback, void* context, int32_t options)
    : handle_(Engine().Create(callback, context, nullptr, options)) {
    if (handle_ == nullptr) std::abort();
}

Ping::~Ping() {
    Engine().Destroy(handle_);
}

// The three extra Get arguments are fixed at zero or null. GetText and GetWide reinterpret the raw
// intptr_t result as a string pointer.
intptr_t Ping::Get(int32_t property) const {
    return Engine().Get(handle_, property, 0, nullptr, 0);
}

// The engine's string is copied before returning, and a null result becomes an empty string.
std::string Ping::GetText(int32_t property) const {
    const char* text = reinterpret_cast<const char*>(Get(property));
    return text != nullptr ? text : "";
}

// Reads the same property at id plus CORVANE_WIDE_ID_OFFSET and treats the result as a
// null-terminated char16_t string.
std::u16string Ping::GetWide(int32_t property) const {
    const char16_t* text =
        reinterpret_cast<const char16_t*>(Get(property + CORVANE_WIDE_ID_OFFSET));
    return text != nullptr ? text : u"";
}

int32_t Ping::Set(int32_t property, intptr_t value) const {
    return Engine().Set(handle_, property, 0, value, 0);
}

int32_t Ping::SetText(int32_t property, const char* text) const {
    return Set(property, reinterpret_cast<intptr_t>(text));
}

int32_t Ping::SetWide(int32_t property, const char16_t* text) const {
    return Set(property + CORVANE_WIDE_ID_OFFSET, reinterpret_cast<intptr_t>(text));
}

// Slot 0 carries the setting, and the count of 1 tells the engine there is one argument. Slot 1
// starts at 0 and is read back after the call as the answer. The answer is copied whatever rc is.
int32_t Ping::Config(const char* setting, std::string* answer) const {
    intptr_t slots[2] = {reinterpret_cast<intptr_t>(setting), 0};
    int32_t lengths[2] = {0, 0};
    const int32_t rc = Engine().Do(handle_, CORVANE_PING_CONFIG, 1, slots, lengths, 0);
    if (answer != nullptr) *answer = test::SlotText<char>(slots[1]);
    return rc;
}

int32_t Ping::ConfigWide(const char16_t* setting, std::u16string* answer) const {
    intptr_t slots[2] = {reinterpret_cast<intptr_t>(setting), 0};
    int32_t lengths[2] = {0, 0};
    const int32_t rc =
        Engine().Do(handle_, CORVANE_PING_CONFIG + CORVANE_WIDE_ID_OFFSET, 1, slots, lengths, 0);
    if (answer != nullptr) *answer = test::SlotText<char16_t>(slots[1]);
    return rc;
}

// Even with no arguments, the engine still gets valid one-element slot and length arrays.
int32_t Ping::Do(int32_t method) const {
    intptr_t slots[1] = {0};
    int32_t lengths[1] = {0};
    return Engine().Do(handle_, method, 0, slots, lengths, 0);
}

// Both arrays are one element longer than args, but the count passed excludes the extra element.
// With two args, slots is {a, b, 0} and the count is 2.
int32_t Ping::DoWithText(int32_t method, std::vector<const char*> args) const {
    std::vector<intptr_t> slots(args.size() + 1, 0);
    std::vector<int32_t> lengths(args.size() + 1, 0);
    for (size_t i = 0; i < args.size(); ++i)
        slots[i] = reinterpret_cast<intptr_t>(args[i]);
    return Engine().Do(handle_, method, static_cast<int32_t>(args.size()), slots.data(),
                       lengths.data(), 0);
}

// Same layout as DoWithText; only the method id is shifted by the wide offset.
int32_t Ping::DoWithWide(int32_t method, std::vector<const char16_t*> args) const {
    std::vector<intptr_t> slots(args.size() + 1, 0);
    std::vector<int32_t> lengths(args.size() + 1, 0);
    for (size_t i = 0; i < args.size(); ++i)
        slots[i] = reinterpret_cast<intptr_t>(args[i]);
    return Engine().Do(handle_, method + CORVANE_WIDE_ID_OFFSET, static_cast<int32_t>(args.size()),
                       slots.data(), lengths.data(), 0);
}

// The caller's arrays and count are passed through unchanged, for layouts the other helpers do not
// build.
int32_t Ping::DoRaw(int32_t method, int32_t count, intptr_t* slots, int32_t* lengths) const {
    return Engine().Do(handle_, method, count, slots, lengths, 0);
}

// Returns whatever SetLastErrorAndCode returns; the properties tests expect that to be the code
// just given.
int32_t Ping::SetLastError(int32_t code, const char* text) const {
    return Engine().SetLastErrorAndCode(handle_, code, text);
}

int32_t Ping::SetEventError(int32_t code, const char* text) const {
    return Engine().SetEventErrorAndCode(handle_, code, text);
}

// EventError below uses the same pattern: copy the engine's text, reading null as empty.
std::string Ping::LastError() const {
    const char* text = Engine().GetLastError(handle_);
    return text != nullptr ? text : "";
}

int32_t Ping::LastErrorCode() const {
    return Engine().GetLastErrorCode(handle_);
}

std::string Ping::EventError() const {
    const char* text = Engine().GetEventError(handle_);
    return text != nullptr ? text : "";
}

int32_t Ping::EventErrorCode() const {
    return Engine().GetEventErrorCode(handle_);
}

}  // namespace test
