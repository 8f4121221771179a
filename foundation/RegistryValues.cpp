#include "foundation/RegistryValues.h"

#include "foundation/FileSystem.h"

#include <vector>

namespace {

// The value's text, checked for its terminators; a value that grows
// between the size query and the read is read again.
LONG ReadText(HKEY key, const wchar_t* name, zString& out) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0, bytes = 0;
        LONG r = RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes);
        if (r != ERROR_SUCCESS) return r;
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
        // Exactly the stored size: the system adds no terminator of its own
        // into a buffer without room for it, so a missing one is seen.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, 0);
        DWORD size = bytes;
        r = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (r == ERROR_MORE_DATA) continue;
        if (r != ERROR_SUCCESS) return r;
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return ERROR_INVALID_DATA;
        if (size > bytes) size = bytes;
        size_t chars = size / sizeof(wchar_t);
        size_t needed = type == REG_MULTI_SZ ? 2 : 1;
        if (size % sizeof(wchar_t) != 0 || chars < needed) return ERROR_INVALID_DATA;
        for (size_t i = chars - needed; i < chars; ++i)
            if (buffer[i] != 0) return ERROR_INVALID_DATA;
        buffer[chars] = 0;
        out = zString(buffer.data());
        return ERROR_SUCCESS;
    }
    return ERROR_MORE_DATA;
}

} // namespace

bool DeleteRegistryValue(HKEY root, const zString& subkey, const zString& name) {
    ClearLastErrors();
    RegKeyHolder key;
    LONG r = RegOpenKeyExW(root, subkey.c_str(), 0, KEY_READ | KEY_WRITE, key.Receive());
    if (r == ERROR_SUCCESS) r = RegDeleteValueW(key, name.c_str());
    g_LastErrorCode = static_cast<DWORD>(r);
    return r == ERROR_SUCCESS;
}

zString ReadRegistryString(HKEY root, const zString& subkey, const zString& name, const zString& def,
                           REGSAM access) {
    ClearLastErrors();
    RegKeyHolder key;
    LONG r = RegOpenKeyExW(root, subkey.c_str(), 0, access, key.Receive());
    zString value;
    if (r == ERROR_SUCCESS) r = ReadText(key, name.c_str(), value);
    g_LastErrorCode = static_cast<DWORD>(r);
    return r == ERROR_SUCCESS ? value : def;
}
