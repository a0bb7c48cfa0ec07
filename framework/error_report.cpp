// How an error reaches the user: its message box and its log file.
#include <cstring>
#include <memory>
#include <new>

#include "core/error.h"
#include "platform/win32.h"

static_assert(ERROR_DEFAULT_STYLE == MB_ICONEXCLAMATION);

namespace {

class CFileErrorLog final : public CErrorLog {
public:
    explicit CFileErrorLog(HANDLE openFile) : file(openFile) {}
    ~CFileErrorLog() override { CloseHandle(file); }
    void Write(const char* text) override {
        DWORD written = 0;
        WriteFile(file, text, static_cast<DWORD>(std::strlen(text) + 1), &written, nullptr);
    }

private:
    HANDLE file;
};

}  // namespace

void CError::Show(HWND owner) const {
    MessageBoxA(owner, message ? message.get() : "", caption.get(), style);
}

bool CError::OpenLog(const char* fileName, bool writeNow) {
    CloseLog();
    HANDLE file = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    log.reset(new (std::nothrow) CFileErrorLog(file));
    if (!log) {
        CloseHandle(file);
        return false;
    }
    if (!writeNow) return true;
    if (caption) log->Write(caption.get());
    if (message) log->Write(message.get());
    return true;
}
