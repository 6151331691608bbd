// Standard error on Windows: a console gets the characters of the UTF-8 text, a file or a
// pipe gets its bytes. Wine gives a program a console only on a terminal: ctest runs the
// console case a second time under script (console_text_tests), where it must not skip.
#include "platform/console_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using plat::StdStream;

// The fullwidth comma's three bytes, cut between two writes.
constexpr char kFirst[] = "127.0.0.1 : OK \xEF\xBC";
constexpr char kSecond[] = "\x8Ctime=0ms";
const std::u16string kShown = u"127.0.0.1 : OK \uFF0Ctime=0ms";

// Standard error of the C library and of the process on a copy of handle, for as long as
// this lives.
class ErrorOn {
  public:
    explicit ErrorOn(HANDLE handle) {
        std::fflush(stderr);
        saved_ = _dup(2);
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY);
        _dup2(descriptor, 2);
        _close(descriptor);
    }
    ~ErrorOn() {
        std::fflush(stderr);
        _dup2(saved_, 2);
        _close(saved_);
    }
    ErrorOn(const ErrorOn&) = delete;
    ErrorOn& operator=(const ErrorOn&) = delete;

  private:
    int saved_;
};

std::string ReadAll(HANDLE handle) {
    std::string bytes;
    char block[256];
    DWORD n = 0;
    while (ReadFile(handle, block, sizeof block, &n, nullptr) && n > 0)
        bytes.append(block, n);
    return bytes;
}

// A handle to write to, and one to read the bytes back from once the writer is closed.
struct Redirect {
    const char* name;
    bool (*open)(HANDLE* writer, HANDLE* reader);
};

bool OpenFile(HANDLE* writer, HANDLE* reader) {
    char folder[MAX_PATH];
    char path[MAX_PATH];
    if (GetTempPathA(MAX_PATH, folder) == 0 || GetTempFileNameA(folder, "ct", 0, path) == 0)
        return false;
    *writer = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    *reader = nullptr;  // the writer itself, rewound
    return *writer != INVALID_HANDLE_VALUE;
}

bool OpenPipe(HANDLE* writer, HANDLE* reader) {
    return CreatePipe(reader, writer, nullptr, 0) != FALSE;
}

TEST(ConsoleText, AFileOrAPipeTakesTheBytes) {
    for (const Redirect& redirect : {Redirect{"file", &OpenFile}, Redirect{"pipe", &OpenPipe}}) {
        SCOPED_TRACE(redirect.name);
        HANDLE writer = nullptr;
        HANDLE reader = nullptr;
        ASSERT_TRUE(redirect.open(&writer, &reader));
        {
            const ErrorOn error(writer);
            EXPECT_FALSE(plat::IsConsoleWindow(StdStream::kError));
            EXPECT_TRUE(plat::WriteText(StdStream::kError, kFirst));
            EXPECT_TRUE(plat::WriteText(StdStream::kError, kSecond));
        }
        std::string bytes;
        if (reader == nullptr) {
            SetFilePointer(writer, 0, nullptr, FILE_BEGIN);
            bytes = ReadAll(writer);
            CloseHandle(writer);
        } else {
            CloseHandle(writer);
            bytes = ReadAll(reader);
            CloseHandle(reader);
        }
        EXPECT_EQ(bytes, std::string(kFirst) + kSecond);
    }
}

TEST(ConsoleText, AConsoleShowsTheCharacters) {
    HANDLE console =
        CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode) ||
        !GetConsoleScreenBufferInfo(console, &info)) {
        if (std::getenv("CONSOLE_TEXT_ON_TERMINAL") != nullptr) FAIL() << "no console";
        GTEST_SKIP() << "no console: Wine gives one only on a terminal";
    }
    // From the start of the cursor's line, which the text does not outgrow.
    const COORD start{0, info.dwCursorPosition.Y};
    SetConsoleCursorPosition(console, start);
    {
        const ErrorOn error(console);
        EXPECT_TRUE(plat::IsConsoleWindow(StdStream::kError));
        EXPECT_TRUE(plat::WriteText(StdStream::kError, kFirst));
        EXPECT_TRUE(plat::WriteText(StdStream::kError, kSecond));
        EXPECT_TRUE(plat::WriteText(StdStream::kError, "\n"));
    }
    std::u16string shown(kShown.size(), u'\0');
    DWORD read = 0;
    EXPECT_TRUE(ReadConsoleOutputCharacterW(console, reinterpret_cast<wchar_t*>(shown.data()),
                                            static_cast<DWORD>(shown.size()), start, &read));
    shown.resize(read);
    EXPECT_EQ(shown, kShown);
    CloseHandle(console);
}

}  // namespace
