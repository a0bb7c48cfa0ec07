// CError: the one exception type of the system. Raised by value; only Run
// catches it, shows it in a message box and ends the run.
#pragma once

#include <memory>

#include "platform/win32.h"

class CError {
public:
    // Caption "Error:" and style MB_ICONEXCLAMATION unless given.
    explicit CError(const char* message, const char* caption = nullptr, unsigned style = 0);
    CError(const CError& other);  // own copies of the texts, no log file
    CError& operator=(const CError& other);
    virtual ~CError();

    void SetMessage(const char* text);
    void SetCaption(const char* text);
    void SetStyle(unsigned newStyle) { style = newStyle; }

    const char* GetMessage() const { return message.get(); }
    const char* GetCaption() const { return caption.get(); }
    unsigned GetStyle() const { return style; }

    // MessageBoxA(owner, message, caption, style).
    void Show(HWND owner) const;

    // The log is a sequence of zero-terminated texts: caption, message, then
    // whatever AppendLog adds.
    bool OpenLog(const char* fileName, bool writeNow);
    void CloseLog();
    bool AppendLog(const char* text);

private:
    std::unique_ptr<char[]> message;  // null: no message
    std::unique_ptr<char[]> caption;
    unsigned style;
    HANDLE logFile;
};
