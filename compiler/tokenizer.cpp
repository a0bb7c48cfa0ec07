#include "compiler/tokenizer.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

bool IsWhitespace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsSingle(char c) {
    return c == '{' || c == '}' || c == '(' || c == ')' || c == '[' || c == ']';
}

bool IsWordEnd(char c) {
    return IsWhitespace(c) || c == '"' || IsSingle(c);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

constexpr size_t LOG_FLUSH_SIZE = 64 * 1024;

}  // namespace

int32_t ParseDecimalInt(const char* text) {
    if (!text) return 0;
    while (IsWhitespace(*text) || *text == '\v' || *text == '\f') ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    int64_t value = 0;
    for (; IsDigit(*text); ++text) {
        value = value * 10 + (*text - '0');
        if (value > int64_t(INT32_MAX) + 1) value = int64_t(INT32_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) value = INT32_MAX;
    return static_cast<int32_t>(value);
}

float ParseDecimalFloat(const char* text) {
    if (!text) return 0.0f;
    while (IsWhitespace(*text) || *text == '\v' || *text == '\f') ++text;
    // Find the longest prefix of the form [sign] digits [. digits] [e [sign] digits]
    // so that hexadecimal, "inf" and "nan" forms are not accepted.
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    size_t mantissaDigits = 0;
    while (IsDigit(*p)) ++p, ++mantissaDigits;
    if (*p == '.') {
        const char* q = p + 1;
        while (IsDigit(*q)) ++q, ++mantissaDigits;
        if (mantissaDigits > 0) p = q;
    }
    if (mantissaDigits == 0) return 0.0f;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-') ++q;
        if (IsDigit(*q)) {
            while (IsDigit(*q)) ++q;
            p = q;
        }
    }
    std::string prefix(text, p);
    return std::strtof(prefix.c_str(), nullptr);
}

CToken::CToken(const CToken& other) {
    *this = other;
}

CToken& CToken::operator=(const CToken& other) {
    if (this == &other) return *this;
    if (other.text)
        Set(other.text.get());
    else
        Clear();
    return *this;
}

CToken::~CToken() = default;

bool CToken::Set(const char* newText) {
    return Set(newText, newText ? std::strlen(newText) : 0);
}

bool CToken::Set(const char* newText, size_t length) {
    text.reset();
    if (!newText) return true;
    char* copy = new (std::nothrow) char[length + 1];
    if (!copy) return false;
    std::memcpy(copy, newText, length);
    copy[length] = 0;
    text.reset(copy);
    return true;
}

void CToken::Clear() {
    text.reset();
}

bool CToken::Equals(const char* literal) const {
    if (!literal) return !text;
    return text && std::strcmp(text.get(), literal) == 0;
}

bool CToken::IsEqual(const CToken& other) const {
    if (!text || !other.text) return !text && !other.text;
    return std::strcmp(text.get(), other.text.get()) == 0;
}

int32_t CToken::ToInt() const {
    return ParseDecimalInt(text.get());
}

float CToken::ToFloat() const {
    return ParseDecimalFloat(text.get());
}

CTokenizer::~CTokenizer() {
    Close();
}

bool CTokenizer::Open(const char* path) {
    Close();
    HANDLE input = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input == INVALID_HANDLE_VALUE) return false;
    file = input;
    FillBuffer();
    HANDLE output =
        CreateFileA("C:\\tokens.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    log = output == INVALID_HANDLE_VALUE ? nullptr : output;
    return true;
}

void CTokenizer::Close() {
    FlushLog();
    if (file) CloseHandle(file);
    if (log) CloseHandle(log);
    file = nullptr;
    log = nullptr;
    byteCount = 0;
    flags = 0;
    line = column = 1;
    tokenLine = tokenColumn = 0;
    tokenUnterminated = false;
    pendingLog.clear();
}

void CTokenizer::Pass(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
}

void CTokenizer::WriteLog(const char* bytes, size_t length) {
    if (!log) return;
    pendingLog.append(bytes, length);
    if (pendingLog.size() >= LOG_FLUSH_SIZE) FlushLog();
}

void CTokenizer::FlushLog() {
    if (log && !pendingLog.empty()) {
        DWORD written = 0;
        WriteFile(log, pendingLog.data(), static_cast<DWORD>(pendingLog.size()), &written, nullptr);
    }
    pendingLog.clear();
}

void CTokenizer::FillBuffer() {
    static const char BANNER[] = "\r\n====READ BUFFER====\r\n\r\n";
    WriteLog(BANNER, sizeof(BANNER) - 1);
    if (flags & TOKENIZER_SHORT_READ) {
        flags |= TOKENIZER_AT_END;
        return;
    }
    if (!file) {
        byteCount = 0;
        flags = TOKENIZER_SHORT_READ | TOKENIZER_AT_END;
        return;
    }
    DWORD read = 0;
    if (!ReadFile(file, buffer, TOKENIZER_BLOCK_SIZE, &read, nullptr)) read = 0;
    if (read > TOKENIZER_BLOCK_SIZE) read = 0;
    byteCount = read;
    if (read < TOKENIZER_BLOCK_SIZE) flags |= TOKENIZER_SHORT_READ;
    if (read == 0) flags |= TOKENIZER_AT_END;
}

void CTokenizer::SkipWhitespace(DWORD consumed) {
    if (flags & TOKENIZER_AT_END) return;
    DWORD position = consumed < byteCount ? consumed : byteCount;
    while (position < byteCount && IsWhitespace(buffer[position])) ++position;
    Pass(buffer, position);
    std::memmove(buffer, buffer + position, byteCount - position);
    byteCount -= position;
}

bool CTokenizer::NextToken(CToken& token) {
    if (flags & TOKENIZER_AT_END) return false;
    SkipWhitespace(0);
    while (byteCount == 0) {
        FillBuffer();
        if (flags & TOKENIZER_AT_END) return false;
        SkipWhitespace(0);
    }

    area.clear();
    DWORD position = 0;
    // Moves position on, reading the next block when the current one is used
    // up; false once the input is exhausted.
    auto more = [this, &position]() {
        if (position < byteCount) return true;
        Pass(buffer, byteCount);
        FillBuffer();
        position = 0;
        return !(flags & TOKENIZER_AT_END) && byteCount > 0;
    };

    tokenLine = line;
    tokenColumn = column;
    tokenUnterminated = false;
    char first = buffer[0];
    if (IsSingle(first)) {
        area.push_back(first);
        position = 1;
    } else if (first == '"') {
        area.push_back('"');
        position = 1;
        bool closed = false;
        while (more()) {
            // Take the run up to the next quote or the block's end at once.
            const char* start = buffer + position;
            const void* quote = std::memchr(start, '"', byteCount - position);
            if (quote) {
                DWORD end = static_cast<DWORD>(static_cast<const char*>(quote) - buffer);
                area.append(start, end - position);
                position = end + 1;
                closed = true;
                break;
            }
            area.append(start, byteCount - position);
            position = byteCount;
        }
        tokenUnterminated = !closed;
        area.push_back('"');
    } else {
        while (more()) {
            DWORD end = position;
            while (end < byteCount && !IsWordEnd(buffer[end])) ++end;
            area.append(buffer + position, end - position);
            position = end;
            if (end < byteCount) break;
        }
    }

    token.Set(area.data(), area.size());
    WriteLog(area.data(), area.size());
    WriteLog("\r\n", 2);
    SkipWhitespace(position);
    return true;
}
