// Token reader for the compiler's text inputs (brush maps, light files).
// Reads the file in 1024-byte blocks and logs every token to "C:\tokens.txt".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32.h"

// One token's text; null for a new or cleared token.
class CToken {
public:
    CToken() = default;
    CToken(const CToken& other);
    CToken& operator=(const CToken& other);
    virtual ~CToken();

    bool Set(const char* newText);
    // Stores exactly length bytes (the text ends at the first NUL among them).
    bool Set(const char* newText, size_t length);
    void Clear();
    const char* GetText() const { return text.get(); }
    bool Equals(const char* literal) const;
    bool IsEqual(const CToken& other) const;
    int32_t ToInt() const;
    float ToFloat() const;

private:
    std::unique_ptr<char[]> text;
};

// Decimal integer prefix of text (leading whitespace, sign, digits); values
// beyond the 32-bit range saturate.
int32_t ParseDecimalInt(const char* text);
// Decimal floating-point prefix of text (sign, digits, fraction, exponent).
float ParseDecimalFloat(const char* text);

constexpr DWORD TOKENIZER_BLOCK_SIZE = 1024;
constexpr DWORD TOKENIZER_SHORT_READ = 1;  // last read returned less than a block
constexpr DWORD TOKENIZER_AT_END = 2;      // input exhausted

class CTokenizer {
public:
    CTokenizer() = default;
    CTokenizer(const CTokenizer&) = delete;
    CTokenizer& operator=(const CTokenizer&) = delete;
    virtual ~CTokenizer();

    bool Open(const char* path);
    void Close();
    bool NextToken(CToken& token);
    bool IsAtEnd() const { return (flags & TOKENIZER_AT_END) != 0; }
    void FillBuffer();
    void SkipWhitespace(DWORD consumed);

    DWORD GetByteCount() const { return byteCount; }
    DWORD GetFlags() const { return flags; }
    const char* GetBuffer() const { return buffer; }

private:
    void WriteLog(const char* bytes, size_t length);
    void FlushLog();

    HANDLE file = nullptr;  // 0 when closed
    HANDLE log = nullptr;   // 0 when closed or not created
    char buffer[TOKENIZER_BLOCK_SIZE] = {};
    DWORD byteCount = 0;
    DWORD flags = 0;
    // Log text not yet written: one write per 64 KiB instead of one per token.
    std::string pendingLog;
    // Token assembly area; grows with the token, so no length limit applies.
    std::string area;
};
