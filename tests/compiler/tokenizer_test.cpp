#include <string>
#include <vector>

#include "compiler/tokenizer.h"
#include "tests/support/drive_test.h"

namespace {

class TokenizerTest : public CDriveTest {
protected:
    std::vector<std::string> Tokens(const std::string& text) {
        std::string path = WriteDriveFile("input.map", text);
        CTokenizer tokenizer;
        EXPECT_TRUE(tokenizer.Open(path.c_str()));
        std::vector<std::string> tokens;
        CToken token;
        while (tokenizer.NextToken(token)) tokens.push_back(token.GetText());
        EXPECT_TRUE(tokenizer.IsAtEnd());
        return tokens;
    }
};

struct TokenCase {
    const char* name;
    std::string input;
    std::vector<std::string> tokens;
};

TEST_F(TokenizerTest, CutsTextIntoTokens) {
    const TokenCase cases[] = {
        {"parenthesised numbers", "( 1 2 3 )", {"(", "1", "2", "3", ")"}},
        {"quoted keys keep their quotes",
         "\"classname\" \"worldspawn\"",
         {"\"classname\"", "\"worldspawn\""}},
        {"brace ends a word", "abc{def", {"abc", "{", "def"}},
        {"brackets and parentheses stand alone", "[x](y)", {"[", "x", "]", "(", "y", ")"}},
        {"quote ends a word", "ab\"cd\"ef", {"ab", "\"cd\"", "ef"}},
        {"quoted text keeps spaces and line breaks", "\"a b\r\n c\" d", {"\"a b\r\n c\"", "d"}},
        {"unterminated quote is closed", "x \"open end", {"x", "\"open end\""}},
        {"all whitespace kinds separate", " a\tb\nc\rd ", {"a", "b", "c", "d"}},
        {"only whitespace", " \r\n\t ", {}},
        {"empty input", "", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Tokens(c.input), c.tokens) << c.name;
}

TEST_F(TokenizerTest, TokensCrossBlockBoundaries) {
    struct {
        const char* name;
        size_t padding;  // bytes before the token
        std::string token;
    } cases[] = {
        {"word across the first boundary", 1020, "crossing"},
        {"quoted text across the boundary", 1019, "\"a quoted } text\""},
        {"word ending exactly at the boundary", 1016, "12345678"},
        {"word starting at the boundary", 1024, "next"},
        {"word spanning three blocks", 10, std::string(2500, 'w')},
        {"quoted text spanning three blocks", 10, "\"" + std::string(2500, 'q') + "\""},
    };
    for (const auto& c : cases) {
        std::string text = std::string(c.padding, ' ') + c.token + " tail";
        EXPECT_EQ(Tokens(text), (std::vector<std::string>{c.token, "tail"})) << c.name;
    }
}

TEST_F(TokenizerTest, TokensKnowTheirLineAndColumn) {
    // A quoted string with a line break runs across the first block's end.
    const std::string padding(1015, ' ');
    const std::string text = "a (\n  b\n" + padding + "\"x\ny\" c\n\n  \"open";
    std::string path = WriteDriveFile("input.map", text);
    CTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Open(path.c_str()));
    struct Place {
        const char* token;
        int line, column;
        bool unterminated;
    };
    const Place places[] = {{"a", 1, 1, false}, {"(", 1, 3, false},
                            {"b", 2, 3, false}, {"\"x\ny\"", 3, 1016, false},
                            {"c", 4, 4, false}, {"\"open\"", 6, 3, true}};
    CToken token;
    for (const Place& p : places) {
        ASSERT_TRUE(tokenizer.NextToken(token)) << p.token;
        EXPECT_STREQ(token.GetText(), p.token);
        EXPECT_EQ(tokenizer.TokenLine(), p.line) << p.token;
        EXPECT_EQ(tokenizer.TokenColumn(), p.column) << p.token;
        EXPECT_EQ(tokenizer.TokenUnterminated(), p.unterminated) << p.token;
    }
    EXPECT_FALSE(tokenizer.NextToken(token));
    EXPECT_EQ(tokenizer.Line(), 6);
    EXPECT_EQ(tokenizer.Column(), 8);
}

TEST_F(TokenizerTest, TokenLongerThanTheAssemblyAreaIsKeptWhole) {
    // A token is never cut or merged with its neighbour, whatever its length.
    std::string longWord(5000, 'x');
    EXPECT_EQ(Tokens("a " + longWord + " b"), (std::vector<std::string>{"a", longWord, "b"}));
}

TEST_F(TokenizerTest, EndOfInputIsFinalUntilReopened) {
    std::string path = WriteDriveFile("one.map", "only");
    CTokenizer tokenizer;
    ASSERT_TRUE(tokenizer.Open(path.c_str()));
    CToken token;
    ASSERT_TRUE(tokenizer.NextToken(token));
    EXPECT_TRUE(token.Equals("only"));
    EXPECT_FALSE(tokenizer.NextToken(token));
    EXPECT_TRUE(token.Equals("only")) << "a failed read leaves the token unchanged";
    EXPECT_FALSE(tokenizer.NextToken(token));
    EXPECT_TRUE(tokenizer.IsAtEnd());

    ASSERT_TRUE(tokenizer.Open(path.c_str()));
    EXPECT_FALSE(tokenizer.IsAtEnd());
    EXPECT_TRUE(tokenizer.NextToken(token));
}

TEST_F(TokenizerTest, OpenFailsForMissingFileAndEmptyFileHasNoTokens) {
    CTokenizer tokenizer;
    EXPECT_FALSE(tokenizer.Open("C:\\missing.map"));
    CToken token;
    EXPECT_FALSE(tokenizer.NextToken(token));

    std::string path = WriteDriveFile("empty.map", "");
    ASSERT_TRUE(tokenizer.Open(path.c_str()));
    EXPECT_FALSE(tokenizer.NextToken(token));
    EXPECT_EQ(token.GetText(), nullptr);
}

TEST_F(TokenizerTest, CloseReleasesTheInputFile) {
    // The input is opened without sharing: a second tokenizer can open it
    // only after the first has closed it.
    std::string path = WriteDriveFile("shared.map", "a");
    CTokenizer first, second;
    ASSERT_TRUE(first.Open(path.c_str()));
    EXPECT_FALSE(second.Open(path.c_str()));
    first.Close();
    EXPECT_EQ(first.GetByteCount(), 0u);
    EXPECT_EQ(first.GetFlags(), 0u);
    EXPECT_TRUE(second.Open(path.c_str()));
}

TEST_F(TokenizerTest, LogHoldsTokensAndLaterBlockBanners) {
    const std::string banner = "\r\n====READ BUFFER====\r\n\r\n";
    {
        std::string path = WriteDriveFile("small.map", "a b");
        CTokenizer tokenizer;
        ASSERT_TRUE(tokenizer.Open(path.c_str()));
        CToken token;
        while (tokenizer.NextToken(token)) {
        }
    }
    // The first block is read before the log exists; the word "b" reaches the
    // end of the block and asks for another one.
    EXPECT_EQ(ReadDriveFile("tokens.txt"), "a\r\n" + banner + "b\r\n");

    {
        std::string path = WriteDriveFile("two.map", std::string(1023, ' ') + "xy z");
        CTokenizer tokenizer;
        ASSERT_TRUE(tokenizer.Open(path.c_str()));
        CToken token;
        while (tokenizer.NextToken(token)) {
        }
    }
    EXPECT_EQ(ReadDriveFile("tokens.txt"), banner + "xy\r\n" + banner + "z\r\n");
}

TEST_F(TokenizerTest, LogThatCannotBeCreatedIsSkipped) {
    // Hold the log open without sharing so that the tokenizer cannot create it.
    HANDLE held =
        CreateFileA("C:\\tokens.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Tokens("a b c"), (std::vector<std::string>{"a", "b", "c"}));
    CloseHandle(held);
    EXPECT_EQ(ReadDriveFile("tokens.txt"), "");
}

TEST(TokenTest, ConvertsTextToNumbers) {
    struct {
        const char* text;
        int32_t asInt;
        float asFloat;
    } cases[] = {
        {"12abc", 12, 12.0f},
        {"abc", 0, 0.0f},
        {"1.5e2", 1, 150.0f},
        {"-7", -7, -7.0f},
        {"+3.25", 3, 3.25f},
        {"  42", 42, 42.0f},
        {".5", 0, 0.5f},
        {"5.", 5, 5.0f},
        {"1e", 1, 1.0f},
        {"2e+x", 2, 2.0f},
        {"-", 0, 0.0f},
        {"0x10", 0, 0.0f},
        {"inf", 0, 0.0f},
        {"nan", 0, 0.0f},
        {"99999999999", INT32_MAX, 99999999999.0f},
        {"-99999999999", INT32_MIN, -99999999999.0f},
    };
    for (const auto& c : cases) {
        CToken token;
        ASSERT_TRUE(token.Set(c.text));
        EXPECT_EQ(token.ToInt(), c.asInt) << c.text;
        EXPECT_FLOAT_EQ(token.ToFloat(), c.asFloat) << c.text;
    }
    CToken empty;
    EXPECT_EQ(empty.ToInt(), 0);
    EXPECT_EQ(empty.ToFloat(), 0.0f);
}

TEST(TokenTest, ComparesAndCopiesText) {
    CToken empty;
    EXPECT_FALSE(empty.Equals("("));
    EXPECT_TRUE(empty.Equals(nullptr));

    CToken open;
    open.Set("(");
    EXPECT_TRUE(open.Equals("("));
    EXPECT_FALSE(open.Equals("(("));
    EXPECT_FALSE(open.Equals(nullptr));
    EXPECT_FALSE(open.IsEqual(empty));

    CToken copy;
    copy = open;
    EXPECT_TRUE(copy.IsEqual(open));
    EXPECT_NE(copy.GetText(), open.GetText()) << "assignment copies the text";
    copy = empty;
    EXPECT_EQ(copy.GetText(), nullptr);
    EXPECT_TRUE(copy.IsEqual(empty));

    open.Clear();
    EXPECT_EQ(open.GetText(), nullptr);
}

}  // namespace
