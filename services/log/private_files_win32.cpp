// SPDX-License-Identifier: MIT
#include "services/log/private_files.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// After windows.h, which they build on.
#include <aclapi.h>
#include <sddl.h>

namespace orlune::log_service {

namespace {

// Full control for the user running the program and the system, inherited by the file; a
// protected list, so nothing comes from the parent folder. The user is named by its own SID (the
// generic "owner rights" SID is not honoured everywhere, and then not even the owner may delete).
std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    // With no buffer this call only reports the needed size. If it cannot, `size` stays 0 and the
    // function returns an empty string, which the caller takes as failure.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::wstring text;
    if (size > 0) {
        auto buffer = std::make_unique<unsigned char[]>(size);
        LPWSTR sid = nullptr;
        if (GetTokenInformation(token, TokenUser, buffer.get(), size, &size) &&
            ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
            text = sid;
            // ConvertSidToStringSidW allocates the string with LocalAlloc, so it is copied into
            // `text` first and then released here.
            LocalFree(sid);
        }
    }
    CloseHandle(token);
    return text;
}

using Descriptor = std::unique_ptr<void, decltype(&LocalFree)>;

Descriptor owner_only_descriptor() {
    const std::wstring user = current_user_sid();
    if (user.empty()) return Descriptor(nullptr, &LocalFree);
    // In SDDL, `D:P` starts a protected access list. Each `A` entry allows full file access
    // (`FA`), and `OICI` passes it on to files and subfolders. The first entry names the user's
    // SID, the second (`SY`) the local system.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + user + L")(A;OICI;FA;;;SY)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
        descriptor = nullptr;
    return Descriptor(descriptor, &LocalFree);
}

std::string system_message(DWORD code) { return std::system_category().message(static_cast<int>(code)); }

/// Puts the owner-only list on an object that exists already.
DWORD narrow(const std::filesystem::path& path, PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    // `list` points into `descriptor` and is not freed separately, so the descriptor must outlive
    // the call below.
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted))
        return GetLastError();
    // SetNamedSecurityInfoW takes a non-const name, hence the local copy.
    std::wstring name = path.wstring();
    // The protected flag cuts off entries inherited from the parent. Owner and group are passed as
    // null and stay unchanged. The error code is the return value, not GetLastError.
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, list, nullptr);
}

} // namespace

Result<void> make_private_folder(const std::filesystem::path& folder) {
    std::error_code error;
    if (folder.has_parent_path())
        std::filesystem::create_directories(folder.parent_path(), error);
    if (error)
        return fail("could not create the log folder {}: {}", folder.string(), error.message());
    const Descriptor descriptor = owner_only_descriptor();
    if (!descriptor)
        return fail("could not create the log folder {}: owner-only access list: {}",
                    folder.string(), system_message(GetLastError()));
    // Passing the descriptor at creation means a new folder never exists with wider rights, not
    // even briefly.
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    if (CreateDirectoryW(folder.c_str(), &attributes))
        return {};
    DWORD code = GetLastError();
    // An existing folder keeps its old list, so it is replaced here; `code` then holds the outcome
    // of that step.
    if (code == ERROR_ALREADY_EXISTS)
        code = narrow(folder, descriptor.get());
    if (code != ERROR_SUCCESS)
        return fail("could not create the log folder {}: {}", folder.string(), system_message(code));
    return {};
}

std::FILE* open_private_for_append(const std::filesystem::path& path) {
    const Descriptor descriptor = owner_only_descriptor();
    if (!descriptor) {
        // Win32 calls do not set errno, so it is set by hand to keep the promise made in the
        // header.
        errno = EACCES;
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    // Append access without general write access makes each write land at the end of the file.
    // While the handle is open, others may read, rename or delete the file, but not open it for
    // writing.
    HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                &attributes, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return nullptr;
    }
    // After a successful OPEN_ALWAYS the last error tells whether the file was already there, so
    // it must be read before any other call. A new file got its list from `attributes`.
    if (GetLastError() == ERROR_ALREADY_EXISTS && narrow(path, descriptor.get()) != ERROR_SUCCESS) {
        CloseHandle(handle);
        errno = EACCES;
        return nullptr;
    }
    // On success the descriptor owns the handle, so from here `_close` releases both; on failure
    // the handle is still ours to close. Binary mode keeps "\n" as one byte.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_APPEND | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "ab");
    if (!file)
        _close(fd);
    return file;
}

} // namespace orlune::log_service
