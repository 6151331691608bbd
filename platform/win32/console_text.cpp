#include "platform/console_text.h"

#include <io.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/win32/windows_headers.h"

// The C library's own splitting of the UTF-16 command line, by the rules that made argv
// (msvcrt exports it; its headers do not declare it). Shell32's CommandLineToArgvW splits
// some quotes differently, and loading it brings a dozen more modules into the process.
struct CrtStartupInfo {
    int newMode;
};
extern "C" __declspec(dllimport) int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                    int expandWildcards, CrtStartupInfo* info);

namespace plat {

namespace {

// Older consoles refuse a single write much larger than this.
constexpr size_t kUnitsPerWrite = 8192;

std::mutex g_lock;
// Per stream, the start of a character that the last write to a console cut off.
std::string g_held[2];

std::FILE* FileOf(StdStream stream) {
    return stream == StdStream::kOutput ? stdout : stderr;
}

// The console behind the C library's stream, or null for a file, a pipe or nothing.
HANDLE ConsoleOf(std::FILE* file) {
    const int descriptor = _fileno(file);
    if (descriptor < 0) return nullptr;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

// The length of text without a character that its end cuts short.
size_t WholeCharacters(std::string_view text) {
    const size_t n = text.size();
    for (size_t back = 1; back <= 4 && back <= n; ++back) {
        const auto byte = static_cast<unsigned char>(text[n - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
        const size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? n - back : n;
    }
    return n;
}

std::u16string Utf16(std::string_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::u16string wide(static_cast<size_t>(std::max(n, 0)), u'\0');
    if (n > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size,
                              reinterpret_cast<wchar_t*>(wide.data()), n);
    }
    return wide;
}

std::string Utf8(const wchar_t* text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string bytes(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes.data(), n, nullptr, nullptr);
    bytes.resize(static_cast<size_t>(n - 1));  // without the NUL
    return bytes;
}

bool WriteCharacters(HANDLE console, const std::u16string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t count = std::min(text.size() - at, kUnitsPerWrite);
        // A surrogate pair goes in one write.
        const char16_t last = text[at + count - 1];
        if (count > 1 && at + count < text.size() && last >= 0xD800 && last <= 0xDBFF) --count;
        DWORD written = 0;
        if (!::WriteConsoleW(console, reinterpret_cast<const wchar_t*>(text.data() + at),
                             static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

bool WriteBytes(std::FILE* file, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

}  // namespace

bool IsConsoleWindow(StdStream stream) {
    return ConsoleOf(FileOf(stream)) != nullptr;
}

bool WriteText(StdStream stream, std::string_view text) {
    const std::lock_guard<std::mutex> lock(g_lock);
    std::FILE* file = FileOf(stream);
    std::string& held = g_held[stream == StdStream::kOutput ? 0 : 1];
    const HANDLE console = ConsoleOf(file);
    if (console == nullptr) {
        bool written = WriteBytes(file, held);
        held.clear();
        written = WriteBytes(file, text) && written;
        return std::fflush(file) == 0 && written;
    }
    // What the C library still holds for the stream goes first.
    std::fflush(file);
    held.append(text);
    const size_t whole = WholeCharacters(held);
    const std::u16string characters = Utf16(std::string_view(held).substr(0, whole));
    held.erase(0, whole);
    return WriteCharacters(console, characters);
}

std::vector<std::string> CommandLineUtf8(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    CrtStartupInfo info{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &info) != 0 || wide == nullptr) {
        for (int i = 0; i < argc && argv[i] != nullptr; ++i)
            arguments.emplace_back(argv[i]);
        return arguments;
    }
    for (int i = 0; i < count && wide[i] != nullptr; ++i)
        arguments.push_back(Utf8(wide[i]));
    return arguments;
}

}  // namespace plat
