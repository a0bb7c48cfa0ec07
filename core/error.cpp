#include "core/error.h"

#include <cstring>
#include <new>

namespace {

// An owned copy of text; null when the text is null or memory runs out.
std::unique_ptr<char[]> CopyText(const char* text) {
    if (!text) return nullptr;
    size_t length = std::strlen(text) + 1;
    std::unique_ptr<char[]> copy(new (std::nothrow) char[length]);
    if (copy) std::memcpy(copy.get(), text, length);
    return copy;
}

bool WriteText(HANDLE file, const char* text) {
    DWORD written = 0;
    return WriteFile(file, text, static_cast<DWORD>(std::strlen(text) + 1), &written, nullptr);
}

}  // namespace

CError::CError(const char* text, const char* captionText, unsigned styleFlags)
    : message(CopyText(text)),
      caption(CopyText(captionText ? captionText : "Error:")),
      style(styleFlags ? styleFlags : MB_ICONEXCLAMATION),
      logFile(INVALID_HANDLE_VALUE) {}

CError::CError(const CError& other)
    : message(CopyText(other.message.get())),
      caption(CopyText(other.caption.get())),
      style(other.style),
      logFile(INVALID_HANDLE_VALUE) {}

CError& CError::operator=(const CError& other) {
    if (this != &other) {
        CloseLog();
        message = CopyText(other.message.get());
        caption = CopyText(other.caption.get());
        style = other.style;
    }
    return *this;
}

CError::~CError() {
    CloseLog();
}

void CError::SetMessage(const char* text) {
    message = CopyText(text);
}

void CError::SetCaption(const char* text) {
    caption = CopyText(text);
}

void CError::Show(HWND owner) const {
    MessageBoxA(owner, message ? message.get() : "", caption.get(), style);
}

bool CError::OpenLog(const char* fileName, bool writeNow) {
    CloseLog();
    logFile = CreateFileA(fileName, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (logFile == INVALID_HANDLE_VALUE) return false;
    if (!writeNow) return true;
    if (caption) WriteText(logFile, caption.get());
    if (message) WriteText(logFile, message.get());
    return true;
}

void CError::CloseLog() {
    if (logFile != INVALID_HANDLE_VALUE) {
        CloseHandle(logFile);
        logFile = INVALID_HANDLE_VALUE;
    }
}

bool CError::AppendLog(const char* text) {
    if (logFile == INVALID_HANDLE_VALUE) return false;
    if (!text) return true;
    WriteText(logFile, text);
    return true;
}
