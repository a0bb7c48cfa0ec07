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

}  // namespace

CError::CError(const char* text, const char* captionText, unsigned styleFlags)
    : message(CopyText(text)),
      caption(CopyText(captionText ? captionText : "Error:")),
      style(styleFlags ? styleFlags : ERROR_DEFAULT_STYLE) {}

CError::CError(const CError& other)
    : message(CopyText(other.message.get())),
      caption(CopyText(other.caption.get())),
      style(other.style) {}

CError& CError::operator=(const CError& other) {
    if (this != &other) {
        CloseLog();
        message = CopyText(other.message.get());
        caption = CopyText(other.caption.get());
        style = other.style;
    }
    return *this;
}

CError::~CError() = default;

void CError::SetMessage(const char* text) {
    message = CopyText(text);
}

void CError::SetCaption(const char* text) {
    caption = CopyText(text);
}

bool CError::AppendLog(const char* text) {
    if (!log) return false;
    if (text) log->Write(text);
    return true;
}
