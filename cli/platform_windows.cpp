// The companion's calls into the operating system on Windows.
#include "cli/platform.h"

#include <QString>

#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

namespace cli::platform {
namespace {

std::string errorText(DWORD error) {
    return std::system_category().message(int(error));
}

std::wstring wide(const std::string& path) {
    return QString::fromStdString(path).toStdWString();
}

// The directory that holds `path` and the name in it; either slash divides.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    if (slash == std::string::npos)
        return {".", path};
    return {slash == 0 ? path.substr(0, 1) : path.substr(0, slash), path.substr(slash + 1)};
}

// A file handle closed when it goes; false when the open failed.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle(handle) {}
    ~Handle() {
        if (*this)
            ::CloseHandle(handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    explicit operator bool() const { return handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle; }

  private:
    HANDLE handle;
};

// Why the open `file` is no regular file (a directory, a link, a pipe, a device), or an empty
// text.
std::string notRegular(HANDLE file) {
    if (::GetFileType(file) != FILE_TYPE_DISK)
        return "not a regular file";
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        return errorText(::GetLastError());
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
        return "not a regular file";
    return {};
}

// A security descriptor that gives the current user alone full access, inheriting nothing.
struct OwnerOnly {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ~OwnerOnly() { ::LocalFree(descriptor); }

    bool make() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
            return false;
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> buffer(size);
        const bool known =
            size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
        ::CloseHandle(token);
        LPWSTR sid = nullptr;
        if (!known ||
            !::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid))
            return false;
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(sid) + L")";
        ::LocalFree(sid);
        return ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                      &descriptor, nullptr);
    }
};

} // namespace

void prepareConsole() {
    ::SetConsoleOutputCP(CP_UTF8);
}

bool inputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

FileText readSmallFile(const std::string& path, std::size_t maxBytes) {
    // Backup semantics: a directory opens too, and is then refused as what it is. A named pipe
    // opens without waiting for a writer, and is refused by its type.
    const Handle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file)
        return {std::nullopt, errorText(::GetLastError())};
    if (const std::string why = notRegular(file.get()); !why.empty())
        return {std::nullopt, why};
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size))
        return {std::nullopt, errorText(::GetLastError())};
    const std::string tooLarge = "larger than " + std::to_string(maxBytes) + " bytes";
    if (std::uint64_t(size.QuadPart) > maxBytes)
        return {std::nullopt, tooLarge};
    // The file may grow while it is read: one byte more than allowed tells.
    std::string text(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), text.data() + got, DWORD(text.size() - got), &n, nullptr))
            return {std::nullopt, errorText(::GetLastError())};
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return {std::nullopt, tooLarge};
    text.resize(got);
    return {std::move(text), {}};
}

std::string unreplaceable(const std::string& path) {
    const auto [dir, name] = splitPath(path);
    if (name.empty() || name == "." || name == "..")
        return "not a file name";
    // The name itself, not what a link of that name leads to.
    const Handle file(::CreateFileW(
        wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (file)
        return notRegular(file.get());
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND)
        return errorText(error);
    const DWORD attributes = ::GetFileAttributesW(wide(dir).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return errorText(::GetLastError());
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? std::string()
                                                   : std::string("not in a directory");
}

std::string replaceFile(const std::string& path, std::string_view bytes) {
    if (std::string why = unreplaceable(path); !why.empty())
        return why;
    const auto [dir, name] = splitPath(path);
    OwnerOnly security;
    if (!security.make())
        return errorText(::GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    // CREATE_NEW fails on any existing name, a link included, so nothing is written through one;
    // a name taken already is tried again with another number.
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = wide((dir == "/" || dir == "\\" ? dir : dir + '/') + '.' + name + '.' +
                         std::to_string(::GetCurrentProcessId()) + '.' +
                         std::to_string(::GetTickCount64() + std::uint64_t(attempt)));
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE)
        return errorText(::GetLastError());
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        DWORD written = 0;
        ok =
            ::WriteFile(file, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr) &&
            written > 0;
        done += written;
    }
    ok = ok && ::FlushFileBuffers(file);
    DWORD error = ok ? 0 : ::GetLastError();
    if (!::CloseHandle(file) && ok) {
        ok = false;
        error = ::GetLastError();
    }
    // The rename replaces the name, never what a link of that name leads to; write-through makes
    // it last once it returns.
    if (ok && !::MoveFileExW(temporary.c_str(), wide(path).c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = ::GetLastError();
    }
    if (!ok) {
        ::DeleteFileW(temporary.c_str());
        return errorText(error);
    }
    return {};
}

} // namespace cli::platform
