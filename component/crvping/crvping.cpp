/*
 * Wraps one engine ping object behind TcrvPing. The constructor creates that object through the
 * bound entry-point table, passing this component as the callback context, and then applies its
 * defaults. Getters go through Read or ReadText, setters through Write, and methods through Call,
 * all by numeric identifier. Engine events come back through EventCallback to FireError or
 * FireResponse. Every engine or handler call first copies the shared Life flag, so code still on
 * the stack after a handler destroyed the component can leave without touching it.
 */
#include "component/crvping/crvping.h"

#include <vector>

#include "component/crvping/engine_text.h"
#include "component/crvping/entry_points.h"

namespace crv {

namespace {

constexpr char kCreateFailed[] = "Corvane Ping: Error creating component";
constexpr char16_t kUnhandledPrefix[] = u"An unhandled error occurred in the ";
constexpr char16_t kUnhandledSuffix[] = u" event handler: ";

constexpr char kInterrupted[] = "Interrupted.";

// The engine takes a UTF-16 text as the address of its characters in an integer slot; that address
// is valid only while value lives unchanged.
intptr_t Text(const std::u16string& value) {
    return reinterpret_cast<intptr_t>(value.c_str());
}

// The end of a call whose component a handler destroyed: the engine's text went with the
// engine object, so a failure is told in the engine's words for such an ending.
void EndDestroyed(int32_t rc) {
    // A zero result passes silently, so a call that finished before its handler destroyed the
    // component ends as success.
    if (rc != 0) throw EcrvPing::CreateCode(rc, kInterrupted);
}

}  // namespace

EcrvPing EcrvPing::CreateCode(int32_t err, const std::string& desc) {
    return EcrvPing(err, ComposeMessage(err, desc));
}

TcrvPing::TcrvPing(crvcore::TcrvCore* owner) : TcrvTypesCore(owner) {
    const EntryPointTable& e = EntryPoints();
    // Without a bound Create entry point m_ctl stays null, and construction fails with -1 as if
    // the engine had refused.
    if (e.Create != nullptr) {
        m_ctl = e.Create(&TcrvPing::EventCallback, this, nullptr, CORVANE_OPTION_WIDE_EVENTS);
    }
    if (m_ctl == nullptr) throw EcrvPing::CreateCode(-1, kCreateFailed);
    // Each default on its own: one refused value does not stop the others.
    try {
        // Only std::exception is caught for these three, while the Config step below catches
        // everything.
        SetPacketSize(64);
    } catch (const std::exception&) {
    }
    try {
        SetRemoteHost(u"");
    } catch (const std::exception&) {
    }
    try {
        SetTimeout(60);
    } catch (const std::exception&) {
    }
    try {
        // Config is the one default that must succeed: any failure releases the engine object and
        // rethrows, so no half-made component is returned.
        Config(u"CodePage=65001");
    } catch (...) {
        // The destructor does not run for a constructor that raises.
        if (EntryPoints().Destroy != nullptr) EntryPoints().Destroy(m_ctl);
        m_ctl = nullptr;
        throw;
    }
}

TcrvPing::~TcrvPing() {
    // Set first: a Write, Call or Fire still running holds its own copy of life_ and checks this
    // flag before touching any member.
    life_->destroyed = true;
    // After the program has released the engine the slot is null: the object went with it.
    // Inside one of its calls the engine frees the object when that call returns.
    if (m_ctl != nullptr && EntryPoints().Destroy != nullptr) EntryPoints().Destroy(m_ctl);
    m_ctl = nullptr;
}

void TcrvPing::RaiseError(int32_t code, const std::u16string& text) const {
    // A given text wins; otherwise the engine's last error text is copied at once. Both callers in
    // this file pass an empty text.
    std::string description = crvcore::ToAnsi(text);
    if (description.empty() && EntryPoints().GetLastError != nullptr) {
        description = CopyBytes(EntryPoints().GetLastError(m_ctl));
    }
    throw EcrvPing::CreateCode(code, description);
}

intptr_t TcrvPing::Read(int32_t property) const {
    // With Get unbound every getter yields 0, false or an empty text rather than raising.
    if (EntryPoints().Get == nullptr) return 0;
    return EntryPoints().Get(m_ctl, property, 0, nullptr, 0);
}

std::u16string TcrvPing::ReadText(int32_t property) const {
    // Text properties are read under their UTF-16 identifier: RemoteHost (5) is read as 10005. The
    // returned pointer belongs to the engine and is copied at once.
    return CopyWide(reinterpret_cast<const char16_t*>(Read(property + CORVANE_WIDE_ID_OFFSET)));
}

void TcrvPing::Write(int32_t property, intptr_t value) {
    if (EntryPoints().Set == nullptr) return;
    // Copied before the call, so the flag stays readable even if a handler running inside Set
    // destroys this component.
    const std::shared_ptr<Life> life = life_;
    const int32_t rc = EntryPoints().Set(m_ctl, property, 0, value, 0);
    // After destruction no member may be read, so RaiseError, which would ask the freed engine
    // object for its text, is not used.
    if (life->destroyed) return EndDestroyed(rc);
    if (rc != 0) RaiseError(rc, u"");
}

intptr_t TcrvPing::Call(int32_t method, std::initializer_list<const std::u16string*> arguments) {
    if (EntryPoints().Do == nullptr) return 0;
    // Not a local array: GCC 12 assumes a text reached through an integer loaded from a
    // local intptr_t array fits in that element, and copies a longer one past a string's
    // inline buffer.
    std::vector<intptr_t> slots(arguments.size() + 1, 0);
    // There is one slot per argument plus one for the result, and every length is passed as 0. For
    // WakeOnLAN the texts fill slots 0 and 1 and the result comes back in slot 2.
    std::vector<int32_t> lengths(arguments.size() + 1, 0);
    size_t i = 0;
    for (const std::u16string* argument : arguments)
        slots[i++] = Text(*argument);
    const std::shared_ptr<Life> life = life_;
    // Methods also go under their UTF-16 identifier: Config (2) is called as 10002.
    const int32_t rc =
        EntryPoints().Do(m_ctl, method + CORVANE_WIDE_ID_OFFSET,
                         static_cast<int32_t>(arguments.size()), slots.data(), lengths.data(), 0);
    if (life->destroyed) {
        EndDestroyed(rc);
        return 0;  // a result slot would point into the freed engine object
    }
    if (rc != 0) RaiseError(rc, u"");
    // Only Config uses the result, as a UTF-16 text pointer; the other methods discard it.
    return slots[arguments.size()];
}

bool TcrvPing::Active() const {
    // Only the low byte counts: 0x100 reads as false and 0x01 as true.
    return (Read(CORVANE_PING_ACTIVE) & 0xFF) != 0;
}
void TcrvPing::SetActive(bool value) {
    Write(CORVANE_PING_ACTIVE, value ? 1 : 0);
}
bool TcrvPing::Idle() const {
    return (Read(CORVANE_PING_IDLE) & 0xFF) != 0;
}
std::u16string TcrvPing::LocalHost() const {
    return ReadText(CORVANE_PING_LOCAL_HOST);
}
void TcrvPing::SetLocalHost(const std::u16string& value) {
    // Written under identifier 3 + 10000 as a pointer to value's characters, which is valid only
    // during Write.
    Write(CORVANE_PING_LOCAL_HOST + CORVANE_WIDE_ID_OFFSET, Text(value));
}
int32_t TcrvPing::PacketSize() const {
    return static_cast<int32_t>(Read(CORVANE_PING_PACKET_SIZE));
}
void TcrvPing::SetPacketSize(int32_t value) {
    Write(CORVANE_PING_PACKET_SIZE, value);
}
std::u16string TcrvPing::RemoteHost() const {
    return ReadText(CORVANE_PING_REMOTE_HOST);
}
void TcrvPing::SetRemoteHost(const std::u16string& value) {
    Write(CORVANE_PING_REMOTE_HOST + CORVANE_WIDE_ID_OFFSET, Text(value));
}
int32_t TcrvPing::RequestId() const {
    return static_cast<int32_t>(Read(CORVANE_PING_REQUEST_ID));
}
std::u16string TcrvPing::ResponseSource() const {
    return ReadText(CORVANE_PING_RESPONSE_SOURCE);
}
int32_t TcrvPing::ResponseTime() const {
    return static_cast<int32_t>(Read(CORVANE_PING_RESPONSE_TIME));
}
int32_t TcrvPing::Timeout() const {
    return static_cast<int32_t>(Read(CORVANE_PING_TIMEOUT));
}
void TcrvPing::SetTimeout(int32_t value) {
    Write(CORVANE_PING_TIMEOUT, value);
}
int32_t TcrvPing::TimeToLive() const {
    return static_cast<int32_t>(Read(CORVANE_PING_TIME_TO_LIVE));
}
void TcrvPing::SetTimeToLive(int32_t value) {
    Write(CORVANE_PING_TIME_TO_LIVE, value);
}
int32_t TcrvPing::TypeOfService() const {
    return static_cast<int32_t>(Read(CORVANE_PING_TYPE_OF_SERVICE));
}
void TcrvPing::SetTypeOfService(int32_t value) {
    Write(CORVANE_PING_TYPE_OF_SERVICE, value);
}
int64_t TcrvPing::SendMicroseconds() const {
    return static_cast<int64_t>(Read(CORVANE_PING_SEND_MICROSECONDS));
}
int64_t TcrvPing::ReceiveMicroseconds() const {
    return static_cast<int64_t>(Read(CORVANE_PING_RECEIVE_MICROSECONDS));
}
int64_t TcrvPing::ResponseMicroseconds() const {
    return static_cast<int64_t>(Read(CORVANE_PING_RESPONSE_MICROSECONDS));
}
int32_t TcrvPing::ResponseType() const {
    return static_cast<int32_t>(Read(CORVANE_PING_RESPONSE_TYPE));
}

std::u16string TcrvPing::Config(const std::u16string& configurationString) {
    return CopyWide(
        reinterpret_cast<const char16_t*>(Call(CORVANE_PING_CONFIG, {&configurationString})));
}

void TcrvPing::DoEvents() {
    Call(CORVANE_PING_DO_EVENTS, {});
}

void TcrvPing::Interrupt() {
    Call(CORVANE_PING_INTERRUPT, {});
}

void TcrvPing::PingHost(const std::u16string& host) {
    Call(CORVANE_PING_PING_HOST, {&host});
}

void TcrvPing::Reset() {
    Call(CORVANE_PING_RESET, {});
}

void TcrvPing::WakeOnLAN(const std::u16string& remoteHost, const std::u16string& macAddress) {
    Call(CORVANE_PING_WAKE_ON_LAN, {&remoteHost, &macAddress});
}

int32_t TcrvPing::EventCallback(void* owner, int32_t event, int32_t /*count*/, intptr_t* params,
                                int32_t* /*lengths*/) noexcept {
    // owner is the this pointer given to Create.
    auto* self = static_cast<TcrvPing*>(owner);
    try {
        if (event == CORVANE_PING_EVENT_ERROR) return self->FireError(params);
        if (event == CORVANE_PING_EVENT_RESPONSE) return self->FireResponse(params);
    } catch (...) {
        // FireError and FireResponse catch their handlers' exceptions; whatever still
        // escapes (memory exhausted while copying) must not unwind into the engine.
        return -1;
    }
    return 0;
}

int32_t TcrvPing::FireError(const intptr_t* params) {
    // Without a handler the event is acknowledged with 0 and its parameters are never read.
    if (!OnError) return 0;
    // params[0] is the code and params[1] a UTF-16 text that the engine owns, so it is copied
    // before the handler runs.
    const auto code = static_cast<int32_t>(params[0]);
    const std::u16string description = CopyWide(reinterpret_cast<const char16_t*>(params[1]));
    // A copy: the handler may replace itself while it runs.
    const TErrorEvent handler = OnError;
    const std::shared_ptr<Life> life = life_;
    try {
        handler(*this, code, description);
    } catch (...) {
        // The handler destroyed the component, so -1 is returned without reporting, since
        // reporting would touch members.
        if (life->destroyed) return -1;
        // reFire is false because the handler that just failed is OnError itself.
        return ReportEventException(std::current_exception(), u"Error", false);
    }
    return 0;
}

int32_t TcrvPing::FireResponse(const intptr_t* params) {
    if (!OnResponse) return 0;
    const auto requestId = static_cast<int32_t>(params[0]);
    const std::u16string source = CopyWide(reinterpret_cast<const char16_t*>(params[1]));
    const std::u16string status = CopyWide(reinterpret_cast<const char16_t*>(params[2]));
    const auto time = static_cast<int32_t>(params[3]);
    const TResponseEvent handler = OnResponse;
    const std::shared_ptr<Life> life = life_;
    try {
        handler(*this, requestId, source, status, time);
    } catch (...) {
        if (life->destroyed) return -1;
        // reFire is true here, so a failing OnResponse is also told to OnError.
        return ReportEventException(std::current_exception(), u"Response", true);
    }
    return 0;
}

int32_t TcrvPing::ReportEventException(std::exception_ptr error, const std::u16string& event,
                                       bool reFire) {
    std::u16string message;
    const crvcore::ECorvane* engineError = nullptr;
    // Kept outside the catch block because the caught object ends with its handler, while its code
    // and message are used below.
    crvcore::ECorvane engineCopy = crvcore::ECorvane::CreateCode(0, "");
    try {
        std::rethrow_exception(error);
    } catch (const crvcore::ECorvane& e) {
        engineCopy = e;
        engineError = &engineCopy;
        message = e.Message();
    } catch (const std::exception& e) {
        message = crvcore::FromAnsi(e.what());
    } catch (...) {
        message = u"unknown exception";
    }
    // For a thrown int in OnResponse this gives "An unhandled error occurred in the Response event
    // handler: unknown exception".
    std::u16string msg = kUnhandledPrefix + event + kUnhandledSuffix + message;
    int32_t code = -1;
    // Only with a live engine object and a bound entry point is the error handed over; an engine
    // error then replaces -1 and the composed text with its own code and message. Otherwise code
    // stays -1.
    if (m_ctl != nullptr && EntryPoints().SetEventErrorAndCode != nullptr) {
        if (engineError != nullptr) {
            code = engineError->Code;
            msg = engineError->Message();
        }
        EntryPoints().SetEventErrorAndCode(m_ctl, code, crvcore::ToAnsi(msg).c_str());
    }
    // OnError receives the same code and text the engine was given.
    if (reFire && OnError) {
        const TErrorEvent handler = OnError;
        try {
            handler(*this, code, msg);
        } catch (...) {
            // Reported already; a second failure has nowhere to go but away.
        }
    }
    // EventCallback returns this code to the engine.
    return code;
}

}  // namespace crv
