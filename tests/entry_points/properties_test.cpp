// Properties of a ping object through Corvane_Ping_Get and Corvane_Ping_Set.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>

#include "tests/entry_points/engine_module.h"
#include "tests/support/system.h"

namespace {

using test::MachineName;
using test::Ping;

// A recognisable error code and text, stored before an operation so a test can tell whether that
// operation kept, cleared or replaced the last error.
constexpr char kEarlierText[] = "earlier failure";
constexpr int32_t kEarlierCode = 4242;

// A non-zero Config result is recorded as a failure naming the query, but the test keeps going and
// the answer is still returned.
std::string ConfigAnswer(const Ping& ping, const char* query) {
    std::string answer;
    EXPECT_EQ(ping.Config(query, &answer), 0) << query;
    return answer;
}

// Checks every value a fresh object reports before any Set or Config call.
TEST(Properties, NewObjectDefaults) {
    Ping ping;
    struct Row {
        int32_t id;
        intptr_t expected;
    };
    const Row rows[] = {
        {CORVANE_PING_ACTIVE, 0},
        {CORVANE_PING_IDLE, 1},
        {CORVANE_PING_PACKET_SIZE, 64},
        {CORVANE_PING_REQUEST_ID, 0},
        {CORVANE_PING_RESPONSE_TIME, 0},
        {CORVANE_PING_TIMEOUT, 60},
        {CORVANE_PING_TIME_TO_LIVE, 0},
        {CORVANE_PING_TYPE_OF_SERVICE, 8},
        {CORVANE_PING_CODE_PAGE_ID, 0},
        {99, 0},
        {CORVANE_PING_SEND_MICROSECONDS, 0},
        {CORVANE_PING_RECEIVE_MICROSECONDS, 0},
        {CORVANE_PING_RESPONSE_MICROSECONDS, 0},
        {CORVANE_PING_RESPONSE_TYPE, -1},
    };
    // All rows are read from the same object, and a failure message names the id.
    for (const Row& row : rows) {
        EXPECT_EQ(ping.Get(row.id), row.expected) << "property " << row.id;
    }
    EXPECT_EQ(ping.GetText(CORVANE_PING_VERSION_TAG), "CORVANE_VERSION_20_0_7525");
    EXPECT_EQ(ping.GetText(CORVANE_PING_REMOTE_HOST), "");
    EXPECT_EQ(ping.GetText(CORVANE_PING_RESPONSE_SOURCE), "");
    // LocalHost defaults to the machine's name, so the test needs a non-empty name to compare
    // against.
    const std::string machine = MachineName();
    ASSERT_FALSE(machine.empty());
    EXPECT_EQ(ping.GetText(CORVANE_PING_LOCAL_HOST), machine);
    // Creation leaves the object connected-mode and with the default buffer.
    EXPECT_EQ(ConfigAnswer(ping, "UseConnection"), "True");
    EXPECT_EQ(ConfigAnswer(ping, "MaxPacketSize"), "2048");
    // Reading all the properties above must leave the last error code at 0 and its text empty.
    EXPECT_EQ(ping.LastErrorCode(), 0);
    EXPECT_EQ(ping.LastError(), "");
}

// Integer properties read the same through the bare id and both offsets.
TEST(Properties, IntegerPropertiesIgnoreOffsets) {
    Ping ping;
    ASSERT_EQ(ping.Set(CORVANE_PING_PACKET_SIZE, 100), 0);
    ASSERT_EQ(ping.Set(CORVANE_PING_TIMEOUT, 7), 0);
    ASSERT_EQ(ping.Set(CORVANE_PING_TIME_TO_LIVE, 9), 0);
    ASSERT_EQ(ping.Set(CORVANE_PING_TYPE_OF_SERVICE, 33), 0);
    // CodePageId can only be changed through Config. Writing the property is refused, as
    // RefusedWritesLeaveErrorState checks.
    ASSERT_EQ(ping.Config("CodePage=1252"), 0);
    struct Row {
        int32_t id;
        intptr_t expected;
    };
    const Row rows[] = {
        {CORVANE_PING_ACTIVE, 0},          {CORVANE_PING_IDLE, 1},
        {CORVANE_PING_PACKET_SIZE, 100},   {CORVANE_PING_REQUEST_ID, 0},
        {CORVANE_PING_RESPONSE_TIME, 0},   {CORVANE_PING_TIMEOUT, 7},
        {CORVANE_PING_TIME_TO_LIVE, 9},    {CORVANE_PING_TYPE_OF_SERVICE, 33},
        {CORVANE_PING_CODE_PAGE_ID, 1252},
    };
    // Each property is read at its bare id, at id plus the wide offset and at id plus the byte
    // offset. All three must give the stored integer.
    const int32_t offsets[] = {0, CORVANE_WIDE_ID_OFFSET, CORVANE_BYTE_ID_OFFSET};
    for (const Row& row : rows) {
        for (int32_t offset : offsets) {
            EXPECT_EQ(ping.Get(row.id + offset), row.expected)
                << "property " << row.id << " offset " << offset;
        }
    }
}

// Writes through the offsets reach the same integer property.
TEST(Properties, IntegerWritesIgnoreOffsets) {
    struct Row {
        int32_t writeId;
        intptr_t value;
        int32_t readId;
        intptr_t expected;
    };
    const Row rows[] = {
        {CORVANE_PING_PACKET_SIZE + CORVANE_WIDE_ID_OFFSET, 200, CORVANE_PING_PACKET_SIZE, 200},
        {CORVANE_PING_PACKET_SIZE + CORVANE_BYTE_ID_OFFSET, 300, CORVANE_PING_PACKET_SIZE, 300},
        {CORVANE_PING_TIMEOUT + CORVANE_WIDE_ID_OFFSET, 11, CORVANE_PING_TIMEOUT, 11},
        {CORVANE_PING_TIMEOUT + CORVANE_BYTE_ID_OFFSET, 12, CORVANE_PING_TIMEOUT, 12},
        {CORVANE_PING_TIME_TO_LIVE + CORVANE_WIDE_ID_OFFSET, 13, CORVANE_PING_TIME_TO_LIVE, 13},
        {CORVANE_PING_TYPE_OF_SERVICE + CORVANE_BYTE_ID_OFFSET, 14, CORVANE_PING_TYPE_OF_SERVICE,
         14},
    };
    // A new object for each row, so the value read back can only come from that row's write
    // through the offset id.
    for (const Row& row : rows) {
        Ping ping;
        EXPECT_EQ(ping.Set(row.writeId, row.value), 0) << "id " << row.writeId;
        EXPECT_EQ(ping.Get(row.readId), row.expected) << "id " << row.writeId;
    }
}

// Which identifiers the two offsets decode to; 10000 and 20000 themselves are unknown.
TEST(Properties, StringIdentifierDecoding) {
    Ping ping;
    ASSERT_EQ(ping.SetText(CORVANE_PING_REMOTE_HOST, "255.255.255.255"), 0);
    const intptr_t version = ping.Get(CORVANE_PING_VERSION_TAG);
    ASSERT_NE(version, 0);

    // The byte form through 20000 is the bare id's own storage.
    EXPECT_EQ(ping.Get(CORVANE_PING_REMOTE_HOST + CORVANE_BYTE_ID_OFFSET),
              ping.Get(CORVANE_PING_REMOTE_HOST));
    EXPECT_EQ(ping.GetText(CORVANE_PING_LOCAL_HOST + CORVANE_BYTE_ID_OFFSET),
              ping.GetText(CORVANE_PING_LOCAL_HOST));
    // 10000 selects UTF-16.
    EXPECT_EQ(ping.GetWide(CORVANE_PING_REMOTE_HOST), u"255.255.255.255");
    EXPECT_EQ(ping.GetWide(CORVANE_PING_LOCAL_HOST), test::U16(MachineName().c_str()));

    struct Row {
        int32_t id;
        intptr_t expected;
    };
    // Each of these ids must read 0. For example, the byte offset plus the wide offset plus 5
    // decodes to 10005, which no property uses.
    const Row unknown[] = {
        {CORVANE_WIDE_ID_OFFSET, 0},                               // not VersionTag
        {CORVANE_BYTE_ID_OFFSET, 0},                               // 10000 after decoding
        {CORVANE_BYTE_ID_OFFSET + CORVANE_WIDE_ID_OFFSET + 5, 0},  // 10005 is no property
        {CORVANE_BYTE_ID_OFFSET + CORVANE_WIDE_ID_OFFSET, 0},
        {CORVANE_BYTE_ID_OFFSET - 1, 0},  // 9999
        {-1, 0},
        {12, 0},
    };
    // Before each read, the earlier code and text are stored. An unknown id must zero the code but
    // keep the text, like the non-address reads in ReadsAndTheLastError.
    for (const Row& row : unknown) {
        ping.SetLastError(kEarlierCode, kEarlierText);
        EXPECT_EQ(ping.Get(row.id), row.expected) << "id " << row.id;
        EXPECT_EQ(ping.LastErrorCode(), 0) << "id " << row.id;
        EXPECT_EQ(ping.LastError(), kEarlierText) << "id " << row.id;
    }
}

// A read-only or unknown id is refused without touching the error state or any value.
TEST(Properties, RefusedWritesLeaveErrorState) {
    // The list covers read-only ids, read-only ids in offset form, the bare offsets, PacketSize
    // with both offsets stacked, and plain unknown ids. Every one must be refused with -1.
    const int32_t ids[] = {
        CORVANE_PING_VERSION_TAG,
        CORVANE_PING_IDLE,
        CORVANE_PING_REQUEST_ID,
        CORVANE_PING_RESPONSE_SOURCE,
        CORVANE_PING_RESPONSE_TIME,
        CORVANE_PING_CODE_PAGE_ID,
        CORVANE_PING_IDLE + CORVANE_WIDE_ID_OFFSET,
        CORVANE_PING_REQUEST_ID + CORVANE_BYTE_ID_OFFSET,
        CORVANE_PING_RESPONSE_SOURCE + CORVANE_WIDE_ID_OFFSET,
        CORVANE_PING_CODE_PAGE_ID + CORVANE_BYTE_ID_OFFSET,
        CORVANE_WIDE_ID_OFFSET,
        CORVANE_BYTE_ID_OFFSET,
        CORVANE_BYTE_ID_OFFSET + CORVANE_WIDE_ID_OFFSET + CORVANE_PING_PACKET_SIZE,
        12,
        99,
        -1,
    };
    // Each id gets a new object with the earlier error stored, so a refusal can be seen to keep
    // both the code and the text.
    for (int32_t id : ids) {
        Ping ping;
        ping.SetLastError(kEarlierCode, kEarlierText);
        EXPECT_EQ(ping.Set(id, 5), -1) << "id " << id;
        EXPECT_EQ(ping.LastErrorCode(), kEarlierCode) << "id " << id;
        EXPECT_EQ(ping.LastError(), kEarlierText) << "id " << id;
        // The defaults must be unchanged, proving a refused write did not partly apply: RequestId
        // 0, PacketSize 64, CodePageId 0 and the version text.
        EXPECT_EQ(ping.Get(CORVANE_PING_REQUEST_ID), 0) << "id " << id;
        EXPECT_EQ(ping.Get(CORVANE_PING_PACKET_SIZE), 64) << "id " << id;
        EXPECT_EQ(ping.Get(CORVANE_PING_CODE_PAGE_ID), 0) << "id " << id;
        EXPECT_EQ(ping.GetText(CORVANE_PING_VERSION_TAG), "CORVANE_VERSION_20_0_7525");
    }
}

// Stored values after clamping; maxPacket is the buffer size that Config then reports.
TEST(Properties, WrittenValuesAreClamped) {
    // For PacketSize, values below 8 (negatives included) become 8, values above 65515 become
    // 65515, and only the low 32 bits count, so 2^32 + 100 stores 100.
    struct Row {
        int32_t id;
        intptr_t value;
        intptr_t expected;
        const char* maxPacket;  // null: not checked
    };
    // MaxPacketSize stays 2048 up to a PacketSize of 2032 and is PacketSize + 16 above that: 2033
    // gives 2049, 65515 gives 65531. Timeout is clamped to ±2147483. TypeOfService keeps only the
    // low 8 bits, so 264 gives 8 and -1 gives 255. TimeToLive is stored as given, -1 included.
    const Row rows[] = {
        {CORVANE_PING_PACKET_SIZE, 5, 8, "2048"},
        {CORVANE_PING_PACKET_SIZE, -7, 8, "2048"},
        {CORVANE_PING_PACKET_SIZE, 64, 64, "2048"},
        {CORVANE_PING_PACKET_SIZE, 2032, 2032, "2048"},
        {CORVANE_PING_PACKET_SIZE, 2033, 2033, "2049"},
        {CORVANE_PING_PACKET_SIZE, 65515, 65515, "65531"},
        {CORVANE_PING_PACKET_SIZE, 70000, 65515, "65531"},
        {CORVANE_PING_PACKET_SIZE, (intptr_t{1} << 32) + 100, 100, "2048"},  // low 32 bits
        {CORVANE_PING_TIMEOUT, 5000000, 2147483, nullptr},
        {CORVANE_PING_TIMEOUT, 2147484, 2147483, nullptr},
        {CORVANE_PING_TIMEOUT, 2147483, 2147483, nullptr},
        {CORVANE_PING_TIMEOUT, -5, -5, nullptr},
        {CORVANE_PING_TIMEOUT, -3000000, -2147483, nullptr},
        {CORVANE_PING_TIMEOUT, INT32_MIN, -2147483, nullptr},
        {CORVANE_PING_TYPE_OF_SERVICE, 264, 8, nullptr},
        {CORVANE_PING_TYPE_OF_SERVICE, 0x1FF, 255, nullptr},
        {CORVANE_PING_TYPE_OF_SERVICE, -1, 255, nullptr},
        {CORVANE_PING_TYPE_OF_SERVICE, 0, 0, nullptr},
        {CORVANE_PING_TIME_TO_LIVE, 5, 5, nullptr},
        {CORVANE_PING_TIME_TO_LIVE, -1, -1, nullptr},
    };
    // A new object per row, so the buffer size reflects only that row's write.
    for (const Row& row : rows) {
        Ping ping;
        EXPECT_EQ(ping.Set(row.id, row.value), 0) << "id " << row.id << " value " << row.value;
        EXPECT_EQ(ping.Get(row.id), row.expected) << "id " << row.id << " value " << row.value;
        if (row.maxPacket != nullptr) {
            EXPECT_EQ(ConfigAnswer(ping, "MaxPacketSize"), row.maxPacket)
                << "PacketSize " << row.value;
        }
    }
}

// A larger PacketSize grows the buffer; a smaller one never shrinks it.
TEST(Properties, PacketSizeNeverShrinksBuffer) {
    // 70000 is clamped to 65515, which grows the buffer to 65531. Writing 64 afterwards changes
    // the property, but the buffer keeps 65531.
    Ping ping;
    ASSERT_EQ(ping.Set(CORVANE_PING_PACKET_SIZE, 70000), 0);
    ASSERT_EQ(ping.Set(CORVANE_PING_PACKET_SIZE, 64), 0);
    EXPECT_EQ(ping.Get(CORVANE_PING_PACKET_SIZE), 64);
    EXPECT_EQ(ConfigAnswer(ping, "MaxPacketSize"), "65531");
}

// Timeout 0 through the property turns UseConnection off; the config setting does not.
TEST(Properties, TimeoutZeroLeavesConnectionOff) {
    struct Row {
        const char* how;
        bool property;
        int32_t value;
        const char* useConnection;
        intptr_t idle;
    };
    // Idle is 1 in every row. The rows differ only in how Timeout is written and in what
    // UseConnection then reports.
    const Row rows[] = {
        {"property 0", true, 0, "False", 1},
        {"property 5", true, 5, "True", 1},
        {"property -1", true, -1, "True", 1},
        {"config 0", false, 0, "True", 1},
    };
    // In every row, Timeout reads back as written and the object stays idle and inactive. Only 0
    // written through the property makes UseConnection report False.
    for (const Row& row : rows) {
        Ping ping;
        if (row.property) {
            EXPECT_EQ(ping.Set(CORVANE_PING_TIMEOUT, row.value), 0) << row.how;
        } else {
            const std::string setting = "Timeout=" + std::to_string(row.value);
            EXPECT_EQ(ping.Config(setting.c_str()), 0) << row.how;
        }
        EXPECT_EQ(ping.Get(CORVANE_PING_TIMEOUT), row.value) << row.how;
        EXPECT_EQ(ping.Get(CORVANE_PING_IDLE), row.idle) << row.how;
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0) << row.how;
        EXPECT_EQ(ConfigAnswer(ping, "UseConnection"), row.useConnection) << row.how;
    }
}

// A boolean is true when the low 32 bits are not zero; true tries to open the port.
TEST(Properties, ActiveTakesLow32Bits) {
    struct Row {
        intptr_t value;
        int32_t expected;
    };
    // In helper-library mode with IPv6, opening fails with 306 for anyone.
    const Row rows[] = {
        {0, 0}, {intptr_t{1} << 32, 0}, {1, 306}, {-1, 306}, {(intptr_t{1} << 32) + 1, 306},
    };
    for (const Row& row : rows) {
        Ping ping;
        // Each new object is put in helper-library mode with IPv6 before Active is written, so any
        // true value takes the failing open path.
        ASSERT_EQ(ping.Config("UseICMPDLL=True"), 0);
        ASSERT_EQ(ping.Config("UseIPv6=True"), 0);
        // The expected value is both the Set result and the last error code. 1 << 32 has a zero
        // low word and counts as false, returning 0. -1 and 2^32 + 1 count as true and return 306.
        EXPECT_EQ(ping.Set(CORVANE_PING_ACTIVE, row.value), row.expected) << row.value;
        EXPECT_EQ(ping.LastErrorCode(), row.expected) << row.value;
        EXPECT_EQ(ping.Get(CORVANE_PING_ACTIVE), 0) << row.value;
    }
}

// VersionTag and CodePageId leave the last error code; every other read sets it to 0,
// and only the address reads also clear the text.
TEST(Properties, ReadsAndTheLastError) {
    struct Row {
        int32_t id;
        int32_t code;
        const char* text;
    };
    const Row rows[] = {
        {CORVANE_PING_VERSION_TAG, kEarlierCode, kEarlierText},
        {CORVANE_PING_CODE_PAGE_ID, kEarlierCode, kEarlierText},
        {CORVANE_PING_CODE_PAGE_ID + CORVANE_WIDE_ID_OFFSET, kEarlierCode, kEarlierText},
        {CORVANE_PING_CODE_PAGE_ID + CORVANE_BYTE_ID_OFFSET, kEarlierCode, kEarlierText},
        {CORVANE_PING_REQUEST_ID, 0, kEarlierText},
        {CORVANE_PING_ACTIVE, 0, kEarlierText},
        {CORVANE_PING_IDLE, 0, kEarlierText},
        {CORVANE_PING_PACKET_SIZE, 0, kEarlierText},
        {CORVANE_PING_RESPONSE_SOURCE, 0, kEarlierText},
        {CORVANE_PING_RESPONSE_SOURCE + CORVANE_WIDE_ID_OFFSET, 0, kEarlierText},
        {CORVANE_PING_RESPONSE_TIME, 0, kEarlierText},
        {CORVANE_PING_TIMEOUT, 0, kEarlierText},
        {CORVANE_PING_TIME_TO_LIVE, 0, kEarlierText},
        {CORVANE_PING_TYPE_OF_SERVICE, 0, kEarlierText},
        {CORVANE_PING_SEND_MICROSECONDS, 0, kEarlierText},
        {CORVANE_PING_RESPONSE_TYPE, 0, kEarlierText},
        {99, 0, kEarlierText},
        {CORVANE_PING_REMOTE_HOST, 0, ""},
        {CORVANE_PING_REMOTE_HOST + CORVANE_WIDE_ID_OFFSET, 0, ""},
        {CORVANE_PING_LOCAL_HOST, 0, ""},
        {CORVANE_PING_LOCAL_HOST + CORVANE_BYTE_ID_OFFSET, 0, ""},
    };
    for (const Row& row : rows) {
        Ping ping;
        // The setup is asserted, so a row stops if SetLastError does not return the code it
        // stored.
        ASSERT_EQ(ping.SetLastError(kEarlierCode, kEarlierText), kEarlierCode);
        // The value read is discarded; only the read's effect on the error code and text is
        // checked.
        ping.Get(row.id);
        EXPECT_EQ(ping.LastErrorCode(), row.code) << "id " << row.id;
        EXPECT_EQ(ping.LastError(), row.text) << "id " << row.id;
    }
}

// CodePageId follows each CodePage setting made through Config on the same object, in order.
TEST(Properties, CodePageIdFollowsConfig) {
    Ping ping;
    EXPECT_EQ(ping.Get(CORVANE_PING_CODE_PAGE_ID), 0);
    const struct {
        const char* setting;
        intptr_t expected;
    } rows[] = {
        {"CodePage=65001", 65001},
        {"codepage=0x4E4", 1252},
        {"CodePage=0", 0},
    };
    // The setting name is accepted in lower case and the value in hex, so codepage=0x4E4 gives
    // 1252, and CodePage=0 brings the id back to 0.
    for (const auto& row : rows) {
        ASSERT_EQ(ping.Config(row.setting), 0) << row.setting;
        EXPECT_EQ(ping.Get(CORVANE_PING_CODE_PAGE_ID), row.expected) << row.setting;
    }
}

}  // namespace
