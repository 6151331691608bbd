/*
 * Implements the root engine layer's error state and configuration. A failure is recorded as a
 * code and a text, and Complete, the last step of every call, fills a missing text from the code.
 * Errors raised by event handlers are held apart in the event error fields. Configure parses one
 * item and dispatches it through the virtual HandleConfig, where each layer answers its own names
 * and passes the rest down. Numeric and text answers are built in configResult_, so such an answer
 * pointer stays valid only until the next answer is built.
 */
#include "engine/core/component_core.h"

#include "engine/core/error_codes.h"
#include "engine/core/module_state.h"
#include "engine/core/socket_error_table.h"
#include "engine/core/text_converter.h"
#include "platform/codepage.h"

namespace corvane {

namespace {

constexpr uint32_t kCodePageShiftJis = 932;

uint8_t InitialCharsetMode() {
    // ResetCore recomputes the charset mode the same way, so a reset restores it from the current
    // system code page.
    return plat::AnsiCodePage() == kCodePageShiftJis ? 1 : 0;
}

}  // namespace

ComponentCore::ComponentCore(EventSink* sink) : charsetMode_(InitialCharsetMode()), sink_(sink) {}

int32_t ComponentCore::Fail(int32_t code, const char* text) {
    // A text that cannot be stored turns any code into kOutOfMemory.
    return lastErrorText_.Assign(text) != 0 ? kOutOfMemory : code;
}

void ComponentCore::ClearError() {
    lastErrorCode_ = 0;
    lastErrorText_.Clear();
}

int32_t ComponentCore::SetLastErrorAndCode(int32_t code, const char* text) {
    // Unlike Fail, a failed Assign is ignored here and the code is stored regardless.
    lastErrorText_.Assign(text);
    lastErrorCode_ = code;
    return code;
}

int32_t ComponentCore::SetEventErrorAndCode(int32_t code, const char* text) {
    eventErrorText_.Assign(text);
    eventErrorCode_ = code;
    return code;
}

void ComponentCore::SocketErrorText(int32_t code) {
    // Cleared first because the text is appended, not assigned. For example, code 12 with no table
    // entry gives "[12] " followed by kTextNoDescription.
    ClearError();
    const char* description = SocketErrorDescription(code);
    lastErrorText_.AppendFormat("[%d] %s", code,
                                description != nullptr ? description : kTextNoDescription);
}

int32_t ComponentCore::Complete(int32_t code) {
    // A text already set by the failing step wins. A non-zero code without text gets a fixed text
    // for kOutOfMemory or kWaitEnded, and a socket error text for any other code.
    if (lastErrorText_.empty() && code != 0) {
        if (code == kOutOfMemory) {
            lastErrorText_.Assign(kTextOutOfMemory);
        } else if (code == kWaitEnded) {
            lastErrorText_.Assign(kTextInterrupted);
        } else {
            SocketErrorText(code);
        }
    }
    // Recorded after the text step because SocketErrorText leaves the code at 0.
    lastErrorCode_ = code;
    return code;
}

void ComponentCore::ResetCore() {
    ClearError();
    charsetMode_ = InitialCharsetMode();
}

int32_t ComponentCore::Configure(const char* text, const char** answer) {
    *answer = kEmptyBytes;
    // The answer is already set to the empty text, so a parse failure still leaves a valid
    // pointer.
    ConfigItem item;
    if (item.Parse(text) != 0) return kOutOfMemory;
    return HandleConfig(item, answer);
}

int32_t ComponentCore::HandleConfig(const ConfigItem& item, const char** answer) {
    if (item.Is("CodePage")) return ConfigNumber(item, answer, codePage_);
    if (item.Is("CharsetMode")) {
        if (item.query) return AnswerNumber(answer, charsetMode_);
        // Cut to 8 bits: 257 is stored as 1.
        charsetMode_ = static_cast<uint8_t>(item.Number());
        return 0;
    }
    if (item.Is("LogDebugFile")) return ConfigText(item, answer, logDebugFile_);
    if (item.Is("LogDebugOption")) {
        if (item.query) return AnswerUnsigned(answer, logDebugOption_);
        logDebugOption_ = static_cast<uint32_t>(item.Number());
        return 0;
    }
    // Setting LastError is accepted and changes nothing.
    if (item.Is("LastError")) return item.query ? AnswerText(answer, lastErrorText_.c_str()) : 0;
    if (item.Is("ZeroMemory")) {
        if (item.query) return AnswerBoolean(answer, WipeOnRelease());
        SetWipeOnRelease(item.Boolean());
        return 0;
    }
    *answer = kEmptyBytes;
    // A name no layer handled ends as kRefused, or as kOutOfMemory if the fixed text cannot be
    // stored.
    return Fail(kRefused, kTextUnknownConfig);
}

int32_t ComponentCore::ConfigBoolean(const ConfigItem& item, const char** answer, bool& field) {
    if (item.query) return AnswerBoolean(answer, field);
    field = item.Boolean();
    return 0;
}

int32_t ComponentCore::ConfigNumber(const ConfigItem& item, const char** answer, int32_t& field) {
    if (item.query) return AnswerNumber(answer, field);
    field = item.Number();
    return 0;
}

int32_t ComponentCore::ConfigText(const ConfigItem& item, const char** answer, TextBuffer& field) {
    if (item.query) return AnswerText(answer, field.c_str());
    return field.Assign(item.value.c_str(), item.value.size());
}

int32_t ComponentCore::AnswerNumber(const char** answer, int32_t value) {
    // Cleared because AppendFormat appends: value -5 leaves exactly "-5".
    configResult_.Clear();
    if (configResult_.AppendFormat("%d", value) != 0) return kOutOfMemory;
    *answer = configResult_.c_str();
    return 0;
}

int32_t ComponentCore::AnswerUnsigned(const char** answer, uint32_t value) {
    configResult_.Clear();
    if (configResult_.AppendFormat("%u", value) != 0) return kOutOfMemory;
    *answer = configResult_.c_str();
    return 0;
}

int32_t ComponentCore::AnswerNumber64(const char** answer, int64_t value) {
    configResult_.Clear();
    if (configResult_.AppendFormat("%lld", static_cast<long long>(value)) != 0) {
        return kOutOfMemory;
    }
    *answer = configResult_.c_str();
    return 0;
}

int32_t ComponentCore::AnswerText(const char** answer, const char* text) {
    if (configResult_.Assign(text) != 0) return kOutOfMemory;
    *answer = configResult_.c_str();
    return 0;
}

int32_t ComponentCore::AnswerBoolean(const char** answer, bool value) {
    *answer = value ? "True" : "False";
    return 0;
}

}  // namespace corvane
