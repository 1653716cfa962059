// Shell line handling: quoting, blanks, the command word, lua's arguments.
// The commands themselves are exercised end to end on the console.
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>
#include "shell.h"

namespace {

TEST(Shell, PrepareLine) {
    struct Case {
        const char* line;
        int status;
        const char* cmd;
        const char* args;
    };
    const Case cases[] = {
        {"ls", SHELL_LINE_OK, "ls", ""},
        {"   ls    ", SHELL_LINE_OK, "ls", ""},
        {"ver\n", SHELL_LINE_OK, "ver", ""},
        {"ver\r", SHELL_LINE_OK, "ver", ""},
        {"cat a.lua   b.lua", SHELL_LINE_OK, "cat", "a.lua b.lua "},
        // Quoted spaces turn into byte 7 and survive the collapsing of blanks;
        // the quote characters stay.
        {"lua -e \"print('a  b')\"", SHELL_LINE_OK, "lua", "-e \"print('a\a\ab')\" "},
        {"lua \"it's\" 'say \"hi\"'", SHELL_LINE_OK, "lua", "\"it's\" 'say\a\"hi\"' "},
        {"lua 'x", SHELL_LINE_BAD_QUOTES, nullptr, nullptr},
        {"lua \"a' b", SHELL_LINE_BAD_QUOTES, nullptr, nullptr},
        {"", SHELL_LINE_EMPTY, nullptr, nullptr},
        {"     ", SHELL_LINE_EMPTY, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        char line[51] = {};
        strcpy(line, c.line);
        char* cmd = nullptr;
        char* args = nullptr;
        EXPECT_EQ(shell_prepare_line(line, sizeof line, &cmd, &args), c.status) << c.line;
        if (c.status == SHELL_LINE_OK && cmd && args) {
            EXPECT_STREQ(cmd, c.cmd) << c.line;
            EXPECT_STREQ(args, c.args) << c.line;
        }
    }
}

TEST(Shell, PrepareLineNeverWritesPastTheBuffer) {
    // A full buffer without a line end has no room to append one.
    char line[8] = "abcdefg";
    char* cmd = nullptr;
    char* args = nullptr;
    EXPECT_EQ(shell_prepare_line(line, sizeof line, &cmd, &args), SHELL_LINE_NO_COMMAND);
}

TEST(Shell, LuaArguments) {
    struct Case {
        const char* text;  // as the handler gets it, with its trailing space
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"", {}},
        {"script.lua ", {"script.lua"}},
        {"-e \"print('a\ab')\" ", {"-e", "print('a b')"}},
        {"'' \"x\ay\" ", {"", "x y"}},
        {"1 2 3 4 5 6 7 8 ", {"1", "2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const Case& c : cases) {
        char text[64];
        strcpy(text, c.text);
        char* argv[SHELL_LUA_ARGV];
        ASSERT_EQ(shell_lua_argv(text, argv), static_cast<int>(c.args.size()) + 1) << c.text;
        EXPECT_STREQ(argv[0], "lua");
        for (size_t i = 0; i < c.args.size(); i++) EXPECT_EQ(argv[i + 1], c.args[i]) << c.text;
        EXPECT_EQ(argv[c.args.size() + 1], nullptr);
    }
    char* argv[SHELL_LUA_ARGV];
    EXPECT_EQ(shell_lua_argv(nullptr, argv), 1);
    EXPECT_EQ(argv[1], nullptr);
    char nine[] = "1 2 3 4 5 6 7 8 9 ";
    EXPECT_EQ(shell_lua_argv(nine, argv), -1);
}

}  // namespace
