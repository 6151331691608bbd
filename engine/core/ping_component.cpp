/*
 * PingComponent puts a flat property, method and event interface over PingCore: Get and Set take
 * property ids, Do takes method ids, and ids above the wide offset carry UTF-16 strings instead of
 * byte strings. String arguments reach the core in the object's code page through ByteArgument.
 * UTF-16 results are kept in per-property WideHolder members or slot 0 of results_, and each stays
 * valid until the same holder is filled again. Core events pass through Deliver, which converts
 * text parameters when wideEvents_ is set and then calls the host callback. Set and Do check
 * Destroyed() before and after their work, because a handler may destroy the object during a call.
 */
#include "engine/core/ping_component.h"

#include "engine/core/config_item.h"
#include "engine/core/error_codes.h"
#include "engine/core/memory.h"
#include "platform/codepage.h"
#include "platform/last_error.h"

namespace corvane {

namespace {

// Get returns this pointer before it clears the last error code, so reading the tag leaves the
// error state as it was.
constexpr char kVersionTag[] = "CORVANE_VERSION_20_0_7525";
constexpr char kBuildInfo[] = "20.0.7525";
// The constructor only raises a smaller maximum to this floor; a larger one is kept.
constexpr uint32_t kMinCreatedMaxPacketSize = 80;
// The microsecond properties travel whole in the pointer-sized result.
static_assert(sizeof(intptr_t) >= sizeof(int64_t));

// id is the property or method number with any offset removed; wide says whether its string
// arguments or results are UTF-16.
struct DecodedId {
    int32_t id;
    bool wide;
};

// Get and Set know both offsets; anything above 20000 is the byte form.
DecodedId DecodePropertyId(int32_t id) {
    // The byte offset is tested first, so an id above it is never taken for a wide one. Ids at or
    // below both offsets pass through unchanged as byte form.
    if (id > CORVANE_BYTE_ID_OFFSET) return {id - CORVANE_BYTE_ID_OFFSET, false};
    if (id > CORVANE_WIDE_ID_OFFSET) return {id - CORVANE_WIDE_ID_OFFSET, true};
    return {id, false};
}

// Methods use only the wide offset: an id above it is UTF-16 and anything else is byte form.
DecodedId DecodeMethodId(int32_t id) {
    if (id > CORVANE_WIDE_ID_OFFSET) return {id - CORVANE_WIDE_ID_OFFSET, true};
    return {id, false};
}

// Integer properties use only the low 32 bits of the pointer-sized value. On a 64-bit host
// 0x100000000 becomes 0, so setting Active with it turns the port off.
int32_t Low32(intptr_t value) {
    return static_cast<int32_t>(value);
}

// A string argument in the object's code page: borrowed in the byte form, converted from
// UTF-16 otherwise. Null counts as empty; an empty UTF-16 text is still converted, so a
// code page that cannot convert refuses every UTF-16 argument alike.
class ByteArgument {
  public:
    // In the byte form the host's pointer is borrowed, so the text lives only as long as the
    // host's string. In the UTF-16 form ConvertToBytes allocates the bytes. If it fails, it leaves
    // bytes null and stores the system error in status, and that is what ok() and error() report.
    ByteArgument(intptr_t value, bool wide, int32_t codePage) : converter_{} {
        converter_.codePage = codePage;
        if (!wide) {
            const char* text = reinterpret_cast<const char*>(value);
            converter_.SetBytes(text != nullptr ? text : kEmptyBytes, false);
            return;
        }
        const char16_t* text = reinterpret_cast<const char16_t*>(value);
        if (text == nullptr) {
            converter_.SetBytes(kEmptyBytes, false);
            return;
        }
        converter_.SetWide(text, false);
        converter_.ConvertToBytes();
    }
    // Release frees only the converted bytes the converter owns; borrowed host text is left alone.
    ~ByteArgument() { converter_.Release(); }
    ByteArgument(const ByteArgument&) = delete;
    ByteArgument& operator=(const ByteArgument&) = delete;

    bool ok() const { return converter_.bytes != nullptr; }
    // The system error number of a failed conversion.
    int32_t error() const { return converter_.status; }
    const char* text() const { return converter_.bytes; }

  private:
    TextConverter converter_;
};

}  // namespace

PingComponent::PingComponent(CorvaneEventCallback callback, void* context, int32_t options)
    : PingCore(this),
      callback_(callback),
      context_(context),
      wideEvents_((options & CORVANE_OPTION_WIDE_EVENTS) != 0) {
    // The defaults are set after Reset(), so Reset cannot undo any of them.
    Reset();
    SetPacketSize(64);
    if (GetMaxPacketSize() < kMinCreatedMaxPacketSize) SetMaxPacketSize(kMinCreatedMaxPacketSize);
    SetRemoteHost("");
    SetTimeout(60, true);
}

void PingComponent::Destroy() {
    if (MayFreeNow()) {
        // Nothing after EngineDelete may touch a member, hence the immediate return.
        EngineDelete(this);
        return;
    }
    // Destroyed by a handler inside one of its calls: a detaching module must not find it
    // again; the outermost call frees it.
    Unlink();
}

// In the byte form the core's pointer is returned as it is. In the UTF-16 form the text is
// converted into holder and stays valid until that property is read again in UTF-16. An empty or
// unconvertible text gives the shared empty wide string, and a failed copy gives 0.
intptr_t PingComponent::TextResult(const char* text, WideHolder& holder, bool wide) {
    if (!wide) return reinterpret_cast<intptr_t>(text);
    return reinterpret_cast<intptr_t>(holder.Hold(text, CodePage()));
}

intptr_t PingComponent::Get(int32_t property) {
    const DecodedId p = DecodePropertyId(property);
    if (p.id == CORVANE_PING_VERSION_TAG) return reinterpret_cast<intptr_t>(kVersionTag);
    // The code page, like the version tag, is answered before the last error code is cleared.
    if (p.id == CORVANE_PING_CODE_PAGE_ID) return CodePage();
    SetLastErrorCode(0);
    switch (p.id) {
        case CORVANE_PING_ACTIVE:
            return IsActive() ? 1 : 0;
        case CORVANE_PING_IDLE:
            // Idle is 1 when the port is inactive or its timeout is below 1; for example, an
            // active port with timeout 0 reads as idle.
            return (!IsActive() || GetTimeout() < 1) ? 1 : 0;
        case CORVANE_PING_LOCAL_HOST:
            return TextResult(LocalAddressText(), localHostWide_, p.wide);
        case CORVANE_PING_PACKET_SIZE:
            return PacketSize();
        case CORVANE_PING_REMOTE_HOST:
            return TextResult(RemoteAddressText(), remoteHostWide_, p.wide);
        case CORVANE_PING_REQUEST_ID:
            return RequestId();
        case CORVANE_PING_RESPONSE_SOURCE:
            return TextResult(ResponseSource(), responseSourceWide_, p.wide);
        case CORVANE_PING_RESPONSE_TIME:
            return ResponseTime();
        case CORVANE_PING_TIMEOUT:
            return GetTimeout();
        case CORVANE_PING_TIME_TO_LIVE:
            return GetTimeToLive(false);
        case CORVANE_PING_TYPE_OF_SERVICE:
            return RequestType();
        case CORVANE_PING_SEND_MICROSECONDS:
            // The static_assert above ensures the 64-bit microsecond values fit the result without
            // truncation.
            return static_cast<intptr_t>(SendMicroseconds());
        case CORVANE_PING_RECEIVE_MICROSECONDS:
            return static_cast<intptr_t>(ReceiveMicroseconds());
        case CORVANE_PING_RESPONSE_MICROSECONDS:
            return static_cast<intptr_t>(ResponseMicroseconds());
        case CORVANE_PING_RESPONSE_TYPE:
            return ResponseType();
        default:
            // Unknown ids read as 0, which cannot be told apart from a real zero value.
            return 0;
    }
}

int32_t PingComponent::SetText(int32_t property, intptr_t value, bool wide) {
    // The converted text dies with host when this method returns, so the setters see it only
    // during the call. A failed conversion returns the system error number without a Fail call.
    const ByteArgument host(value, wide, CodePage());
    if (!host.ok()) return host.error();
    return property == CORVANE_PING_LOCAL_HOST ? SetLocalHost(host.text())
                                               : SetRemoteHost(host.text());
}

int32_t PingComponent::SetTimeoutProperty(int32_t value) {
    // A zero timeout first turns the port inactive and clears UseConnection. Their results are
    // ignored, and this method always returns 0.
    if (value == 0) {
        SetActive(false);
        SetUseConnection(false);
    }
    SetTimeout(value, true);
    return 0;
}

int32_t PingComponent::Set(int32_t property, intptr_t value) {
    // An object already destroyed by a handler does no work and reports an interruption.
    if (Destroyed()) return Interrupted();
    const DecodedId p = DecodePropertyId(property);
    int32_t rc;
    switch (p.id) {
        case CORVANE_PING_ACTIVE:
            rc = SetActive(Low32(value) != 0);
            break;
        case CORVANE_PING_LOCAL_HOST:
        case CORVANE_PING_REMOTE_HOST:
            rc = SetText(p.id, value, p.wide);
            break;
        case CORVANE_PING_PACKET_SIZE:
            rc = SetPacketSize(Low32(value));
            break;
        case CORVANE_PING_TIMEOUT:
            rc = SetTimeoutProperty(Low32(value));
            break;
        case CORVANE_PING_TIME_TO_LIVE:
            rc = SetTimeToLive(Low32(value), false);
            break;
        case CORVANE_PING_TYPE_OF_SERVICE:
            // Only the low byte is kept: 0x1FF stores 0xFF, and 256 stores 0.
            SetRequestType(static_cast<uint8_t>(Low32(value) & 0xFF));
            rc = 0;
            break;
        default:  // read-only or unknown: refused without touching the error state
            return kRefused;
    }
    // If a handler destroyed the object during the setter, the interruption replaces the setter's
    // own result.
    return Complete(Destroyed() ? Interrupted() : rc);
}

int32_t PingComponent::Interrupted() {
    return Fail(kWaitEnded, kTextInterrupted);
}

int32_t PingComponent::Config(intptr_t* params, bool wide) {
    // params[0] holds the setting name and params[1] receives the answer pointer. BuildInfo is
    // matched without regard to case and answered from builtinResult_ without reaching Configure.
    const ByteArgument setting(params[0], wide, CodePage());
    if (!setting.ok()) return setting.error();

    const char* answer = kEmptyBytes;
    int32_t rc;
    if (EqualsNoCase(setting.text(), "BuildInfo")) {
        rc = builtinResult_.Assign(kBuildInfo);
        answer = builtinResult_.c_str();
    } else {
        rc = Configure(setting.text(), &answer);
    }
    if (!wide || answer == nullptr) {
        // In the byte form, or when there is no answer, the pointer is passed on as it is, null
        // included.
        params[1] = reinterpret_cast<intptr_t>(answer);
        return rc;
    }
    // A failed Config answers nothing; a UTF-16 host must not be handed the byte form.
    if (rc != 0) {
        params[1] = reinterpret_cast<intptr_t>(kEmptyWide);
        return rc;
    }
    // Slot 0 is reused for every UTF-16 answer: Release frees the previous answer, so the host's
    // earlier pointer becomes invalid.
    TextConverter* slot = results_.Slot(0);
    if (slot == nullptr) return kOutOfMemory;
    slot->Release();
    slot->status = 0;
    slot->codePage = CodePage();
    // An empty answer returns the shared empty wide string without any conversion.
    if (answer[0] == '\0') {
        params[1] = reinterpret_cast<intptr_t>(kEmptyWide);
        return 0;
    }
    slot->SetBytes(answer, false);
    if (!slot->ConvertToWide()) {
        // A failed conversion answers 0 and returns the system error held in status.
        params[1] = 0;
        return slot->status;
    }
    params[1] = reinterpret_cast<intptr_t>(slot->wide);
    return 0;
}

int32_t PingComponent::ConvertToWide(int32_t count, intptr_t* params, int32_t* lengths) {
    // params[0] is the source bytes, params[1] the destination buffer and params[2] the result.
    // lengths[0] is the source length and lengths[1] the destination capacity in UTF-16 units. A
    // third params slot is written even though count is 2.
    if (count != 2 || params == nullptr || lengths == nullptr) return kRefused;
    params[2] = 0;
    const char* source = reinterpret_cast<const char*>(params[0]);
    char16_t* destination = reinterpret_cast<char16_t*>(params[1]);
    const uint32_t cp = CodePageArg(CodePage());
    if (lengths[1] > 0) {
        const int written =
            plat::MultiByteToWideChar(cp, 0, source, lengths[0], destination, lengths[1]);
        params[2] = written;
        // When the conversion writes nothing, the platform's last error is returned and params[2]
        // holds 0.
        return written == 0 ? static_cast<int32_t>(plat::GetLastError()) : 0;
    }
    // With no capacity given, params[2] receives the size the conversion would need. A
    // non-positive source length leaves it at 0.
    if (lengths[0] > 0)
        params[2] = plat::MultiByteToWideChar(cp, 0, source, lengths[0], nullptr, 0);
    return 0;
}

int32_t PingComponent::Do(int32_t method, int32_t count, intptr_t* params, int32_t* lengths) {
    if (Destroyed()) return Interrupted();
    const DecodedId m = DecodeMethodId(method);
    // The conversion returns here directly, so it skips both the destroyed check after the switch
    // and Complete.
    if (m.id == CORVANE_PING_CONVERT_TO_WIDE) return ConvertToWide(count, params, lengths);

    // A method that takes strings needs its slots; a short call is refused.
    auto hasArguments = [&](int32_t needed) { return params != nullptr && count >= needed; };
    int32_t rc = 0;
    switch (m.id) {
        case CORVANE_PING_CONFIG:
            rc = hasArguments(1) ? Config(params, m.wide) : kRefused;
            // Whatever could not be allocated on the way, the text says so rather than
            // keep an earlier failure's.
            if (rc == kOutOfMemory) rc = Fail(kOutOfMemory, kTextOutOfMemory);
            break;
        case CORVANE_PING_DO_EVENTS:
            WaitStep(static_cast<uint32_t>(SelectWaitMillis()), WindowHandle());
            break;
        case CORVANE_PING_INTERRUPT:
            RequestInterrupt();
            break;
        case CORVANE_PING_PING_HOST:
            if (!hasArguments(1)) {
                rc = kRefused;
                break;
            }
            {
                // The ByteArgument sits in its own block so its converted text is freed before the
                // destroyed check.
                const ByteArgument host(params[0], m.wide, CodePage());
                rc = host.ok() ? PingHost(host.text()) : host.error();
            }
            break;
        case CORVANE_PING_RESET:
            rc = Reset();
            break;
        case CORVANE_PING_WAKE_ON_LAN:
            if (!hasArguments(2)) {
                rc = kRefused;
                break;
            }
            {
                const ByteArgument host(params[0], m.wide, CodePage());
                const ByteArgument mac(params[1], m.wide, CodePage());
                // Both strings are converted before either is checked; if both fail, the host's
                // error is the one reported.
                if (!host.ok()) {
                    rc = host.error();
                } else if (!mac.ok()) {
                    rc = mac.error();
                } else {
                    rc = WakeOnLan(host.text(), mac.text());
                }
            }
            break;
        default:
            // Unknown method ids do nothing and complete with 0.
            break;
    }
    // A handler destroyed the object: the call ended early, whatever it got so far. The two
    // methods that always succeed keep their 0.
    const bool alwaysSucceeds = m.id == CORVANE_PING_DO_EVENTS || m.id == CORVANE_PING_INTERRUPT;
    if (Destroyed() && !alwaysSucceeds) rc = Interrupted();
    return Complete(rc);
}

int32_t PingComponent::Deliver(int32_t event, const char* name, Parameter* params, int32_t count) {
    // Without a callback, or once the object is destroyed, events are dropped and count as
    // handled.
    if (callback_ == nullptr || Destroyed()) return 0;
    CodePageChanged(CodePage());

    constexpr int32_t kMaxParameters = 4;
    // The arrays hold one entry more than kMaxParameters, and all entries start at zero. Every
    // lengths entry the host receives is 0, and the slot after the last parameter is 0.
    intptr_t slots[kMaxParameters + 1] = {};
    int32_t lengths[kMaxParameters + 1] = {};
    TextConverter wide[kMaxParameters] = {};
    for (int32_t i = 0; i < count; ++i) {
        slots[i] = params[i].value;
        if (!params[i].isText) continue;
        const char* text = reinterpret_cast<const char*>(params[i].value);
        // A null text parameter reaches the host as an empty string.
        if (text == nullptr) text = kEmptyBytes;
        slots[i] = reinterpret_cast<intptr_t>(text);
        if (!wideEvents_) continue;
        if (text[0] == '\0') {
            slots[i] = reinterpret_cast<intptr_t>(kEmptyWide);
            continue;
        }
        wide[i].codePage = CodePage();
        wide[i].SetBytes(text, false);
        // A text that cannot be converted reaches the host as 0.
        slots[i] = wide[i].ConvertToWide() ? reinterpret_cast<intptr_t>(wide[i].wide) : 0;
    }

    const int32_t rc = callback_(context_, event, count, slots, lengths);
    // The converted texts are freed as soon as the callback returns, so the host must not keep
    // those pointers.
    for (TextConverter& converter : wide)
        converter.Release();

    // Only the first unhandled failure stores a text. For a failing Response handler, the Error
    // event is fired after the text is stored.
    if (rc != 0 && !Destroyed() && EventErrorText()[0] == '\0') {
        TextBuffer text;
        text.AppendFormat(kTextUnhandledEventError, name);
        SetEventErrorAndCode(rc, text.c_str());
        if (event == CORVANE_PING_EVENT_RESPONSE) FireError(rc, text.c_str());
    }
    return rc;
}

int32_t PingComponent::FireError(int32_t code, const char* description) {
    // The error code goes as an integer and the description as text, which Deliver converts for
    // UTF-16 hosts.
    Parameter params[] = {{code, false}, {reinterpret_cast<intptr_t>(description), true}};
    return Deliver(CORVANE_PING_EVENT_ERROR, "Error", params, 2);
}

int32_t PingComponent::FireResponse(int32_t requestId, const char* source, const char* status,
                                    int32_t time) {
    // The four parameters fill every slot Deliver allows, in the order the host reads them.
    Parameter params[] = {{requestId, false},
                          {reinterpret_cast<intptr_t>(source), true},
                          {reinterpret_cast<intptr_t>(status), true},
                          {time, false}};
    return Deliver(CORVANE_PING_EVENT_RESPONSE, "Response", params, 4);
}

}  // namespace corvane
