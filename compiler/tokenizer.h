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

    // Where the last token began (line and column from 1), and whether it
    // was a quoted string that the end of the input cut off.
    int32_t TokenLine() const { return tokenLine; }
    int32_t TokenColumn() const { return tokenColumn; }
    bool TokenUnterminated() const { return tokenUnterminated; }
    // Where the input was left: after the last token and the blanks behind it.
    int32_t Line() const { return line; }
    int32_t Column() const { return column; }

    DWORD GetByteCount() const { return byteCount; }
    DWORD GetFlags() const { return flags; }
    const char* GetBuffer() const { return buffer; }

private:
    void WriteLog(const char* bytes, size_t length);
    // Moves the line and column over bytes of the input left behind.
    void Pass(const char* bytes, size_t length);
    void FlushLog();

    HANDLE file = nullptr;  // 0 when closed
    HANDLE log = nullptr;   // 0 when closed or not created
    char buffer[TOKENIZER_BLOCK_SIZE] = {};
    DWORD byteCount = 0;
    DWORD flags = 0;
    int32_t line = 1, column = 1;  // of buffer[0]
    int32_t tokenLine = 0, tokenColumn = 0;
    bool tokenUnterminated = false;
    // Log text not yet written: one write per 64 KiB instead of one per token.
    std::string pendingLog;
    // Token assembly area; grows with the token, so no length limit applies.
    std::string area;
};
