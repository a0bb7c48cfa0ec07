// CError: the one exception type of the system. Raised by value; only Run
// catches it, shows it in a message box and ends the run. The value (texts,
// style, log) lives here so that every layer can raise it; showing it and
// opening its log file need the platform and are defined with the framework
// (framework/error_report.cpp).
#pragma once

#include <memory>

struct HWND__;  // the platform's window handle, HWND

// Where an error's log goes: the file OpenLog opens.
class CErrorLog {
public:
    virtual ~CErrorLog() = default;
    // Writes text and its terminating zero.
    virtual void Write(const char* text) = 0;
};

// Message box style of an error raised without one (MB_ICONEXCLAMATION).
constexpr unsigned ERROR_DEFAULT_STYLE = 0x30;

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
    void Show(HWND__* owner) const;

    // The log is a sequence of zero-terminated texts: caption, message, then
    // whatever AppendLog adds.
    bool OpenLog(const char* fileName, bool writeNow);
    void CloseLog() { log.reset(); }
    bool AppendLog(const char* text);

private:
    std::unique_ptr<char[]> message;  // null: no message
    std::unique_ptr<char[]> caption;
    unsigned style;
    std::unique_ptr<CErrorLog> log;  // null: no log file open
};
