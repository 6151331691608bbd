// The UTF-16 form of the Config method: its answers, and the code page it needs.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/entry_points/config_support.h"

namespace {

using namespace configtest;

// Each row optionally applies a byte-form setting, applies a UTF-16 setting, then reads one name
// back in both forms. Names match regardless of case ("codepage", "TIMEOUT"). Spaces and quotes
// around a value are dropped, and "yes" reads back as "True". Setting UseICMPDLL leaves ReceiveAll
// at "false".
TEST(Config, Utf16Form) {
    struct Row {
        const char* prepare;  // byte-form Config run first, or null
        const char16_t* setting;
        int32_t rc;
        const char16_t* query;
        const char16_t* answer;
        // The same text encoded in whatever code page the prepare step chose.
        const char* byteAnswer;  // the same query in the byte form
    };
    const Row rows[] = {
        {nullptr, u"CodePage=65001", 0, u"codepage", u"65001", "65001"},
        {nullptr, u"Timeout=5", 0, u"TIMEOUT", u"5", "5"},
        {"CodePage=65001", u"SSLProvider=Grüße 工具", 0, u"SSLProvider", u"Grüße 工具",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE5\xB7\xA5\xE5\x85\xB7"},
        {"CodePage=1252", u"KerberosSPN=café €", 0, u"KerberosSPN", u"café €", "caf\xE9 \x80"},
        {nullptr, u"  DontFragment = \"yes\" ", 0, u"DontFragment", u"True", "True"},
        {nullptr, u"KerberosSPN=", 0, u"KerberosSPN", u"", ""},
        {nullptr, u"UseICMPDLL=on", 0, u"ReceiveAll", u"false", "false"},
    };
    for (const Row& row : rows) {
        Ping ping;
        if (row.prepare != nullptr) Apply(ping, row.prepare);
        // Starts non-empty so the next check proves that a setting call overwrites the answer with
        // empty text.
        std::u16string answer = u"unchanged";
        EXPECT_EQ(ping.ConfigWide(row.setting, &answer), row.rc) << test::Utf8(row.setting);
        EXPECT_EQ(answer, u"") << test::Utf8(row.setting);
        EXPECT_EQ(ping.ConfigWide(row.query, &answer), 0) << test::Utf8(row.query);
        EXPECT_EQ(answer, row.answer) << test::Utf8(row.query);
        std::string bytes;
        // The name goes in as UTF-8 and the answer comes back in the object's code page. Under
        // 65001 the two byte answers are multi-byte, and under 1252 each non-ASCII character is a
        // single byte.
        EXPECT_EQ(ping.Config(test::Utf8(row.query).c_str(), &bytes), 0);
        EXPECT_EQ(bytes, row.byteAnswer) << test::Utf8(row.query);
    }
}

TEST(Config, Utf16FormAnswersPointToText) {
    Ping ping;
    struct Row {
        const char16_t* setting;
        int32_t rc;
        const char16_t* answer;
    };
    const Row rows[] = {
        {u"Timeout=5", 0, u""},
        {u"Timeout", 0, u"5"},
        {u"KerberosSPN", 0, u""},
        {u"BuildInfo", 0, u"20.0.7525"},
    };
    for (const Row& row : rows) {
        // Slot 0 carries the setting's address as an integer. Slot 1 starts at 0 and must come
        // back holding the address of the answer text.
        intptr_t slots[2] = {reinterpret_cast<intptr_t>(row.setting), 0};
        int32_t lengths[2] = {};
        const int32_t rc = Engine().Do(ping.handle(), CORVANE_PING_CONFIG + CORVANE_WIDE_ID_OFFSET,
                                       1, slots, lengths, 0);
        EXPECT_EQ(rc, row.rc) << test::Utf8(row.setting);
        const char16_t* text = test::SlotPointer<char16_t>(slots[1]);
        // The pointer is non-null even when the answer is empty, as after "Timeout=5" or for an
        // unset KerberosSPN.
        ASSERT_NE(text, nullptr) << test::Utf8(row.setting);
        EXPECT_EQ(std::u16string(text), row.answer) << test::Utf8(row.setting);
    }

    // An unknown name fails the same way in both forms.
    std::u16string answer;
    // Besides returning -1, the unknown name still leaves the answer empty and records kUnknown.
    EXPECT_EQ(ping.ConfigWide(u"Bogus", &answer), -1);
    EXPECT_EQ(answer, u"");
    EXPECT_EQ(ping.LastError(), kUnknown);
}

TEST(Config, Utf16FormNeedsAUsableCodePage) {
    Ping ping;
    // 12345 is accepted by the byte form, yet the UTF-16 form cannot use it.
    Apply(ping, "CodePage=12345");
    std::u16string answer;
    // Even a call that would replace the code page is refused with 87, and the stored value stays
    // 12345.
    EXPECT_EQ(ping.ConfigWide(u"CodePage=0", &answer), 87);
    EXPECT_EQ(ping.LastErrorCode(), 87);
    // rfind at position 0 checks that the error text starts with "[87] ".
    EXPECT_EQ(ping.LastError().rfind("[87] ", 0), 0u) << ping.LastError();
    EXPECT_EQ(Query(ping, "CodePage"), "12345");
    // The byte form still reaches the setting.
    Apply(ping, "CodePage=0");
    // Once the byte form has set code page 0, the UTF-16 form works again and reads it back as
    // "0".
    EXPECT_EQ(ping.ConfigWide(u"CodePage", &answer), 0);
    EXPECT_EQ(answer, u"0");
}

}  // namespace
