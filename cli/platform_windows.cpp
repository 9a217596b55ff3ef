#include "cli/platform.h"

#include <QString>

#include <windows.h>

#include <sddl.h>

#include <memory>
#include <system_error>
#include <vector>

namespace cli::platform {
namespace {

std::string errorText(DWORD error) {
    return std::system_category().message(int(error));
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

std::optional<std::string> writePrivateFile(const std::string& path, std::string_view text) {
    const std::wstring target = QString::fromStdString(path).toStdWString();
    const std::wstring temporary = target + L".tmp" + std::to_wstring(::GetCurrentProcessId());
    OwnerOnly security;
    if (!security.make())
        return errorText(::GetLastError());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security.descriptor, FALSE};
    // CREATE_NEW fails on any existing name, a link included, so nothing is written through one.
    const HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return errorText(::GetLastError());
    bool ok = true;
    for (std::size_t done = 0; ok && done < text.size();) {
        DWORD written = 0;
        ok = ::WriteFile(file, text.data() + done, DWORD(text.size() - done), &written, nullptr) &&
             written > 0;
        done += written;
    }
    ok = ok && ::FlushFileBuffers(file);
    DWORD error = ::GetLastError();
    ::CloseHandle(file);
    // The new file takes the name at once; a link of that name is replaced, not followed.
    if (ok && !::MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ok = false;
        error = ::GetLastError();
    }
    if (!ok) {
        ::DeleteFileW(temporary.c_str());
        return errorText(error);
    }
    return std::nullopt;
}

} // namespace cli::platform
