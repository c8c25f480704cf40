// The command line Unlha() receives: what is accepted, what it means, what is refused.
#include <gtest/gtest.h>

#include "command.h"
#include "errors.h"
#include "names.h"

namespace zubo {
namespace {

struct Accepted {
  const char* line;
  const char* archive;
  const char* base;
  std::vector<std::string> names;
  bool recurse, keep_paths, hidden, folders;
  CodecChoice codec;
};

TEST(CommandLine, AcceptedLinesAndTheirMeaning) {
  const Accepted cases[] = {
      {R"(a -r2 -x1 -a1 -z2 -jso1 "D:\out\x.lzh" "C:\data\" "a.txt")",
       R"(D:\out\x.lzh)",
       R"(C:\data\)",
       {"a.txt"},
       true,
       true,
       true,
       false,
       CodecChoice::lh5},
      // -d1 brings recursion and paths with it: a folder entry needs both.
      {R"(a -d1 -z2 -jso1 "D:\out\x.lzh" "C:\data\" "photos")",
       R"(D:\out\x.lzh)",
       R"(C:\data\)",
       {"photos"},
       true,
       true,
       false,
       true,
       CodecChoice::lh5},
      // a drive root: the name is empty
      {R"(a -r2 -x1 -a1 -z2 -jso1 "D:\out\x.lzh" "E:\" "")",
       R"(D:\out\x.lzh)",
       R"(E:\)",
       {""},
       true,
       true,
       true,
       false,
       CodecChoice::lh5},
      // no extension: .lzh is added; a dot in a folder name does not count
      {R"(a "D:\out.d\x" "C:\" "a")",
       R"(D:\out.d\x.lzh)",
       R"(C:\)",
       {"a"},
       false,
       false,
       false,
       false,
       CodecChoice::lh5},
      {R"(a "x.LZH" "C:\" "a")", "x.LZH", R"(C:\)", {"a"}, false, false, false, false, CodecChoice::lh5},
      // a 0x5C trail byte (the second byte of "表") ends neither the name nor the quote
      {"a \"C:\\\x95\x5C\" \"C:\\\x83\x5C\\\" \"\x95\x5C\"",
       "C:\\\x95\x5C.lzh",
       "C:\\\x83\x5C\\",
       {"\x95\x5C"},
       false,
       false,
       false,
       false,
       CodecChoice::lh5},
      // a UTF-8 archive name (the unlha tool's): its extension is seen after the 0x9B of 能力
      {"a \"\xE8\x83\xBD\xE5\x8A\x9B.lzh\" \"b/\" \"x\"",
       "\xE8\x83\xBD\xE5\x8A\x9B.lzh",
       "b/",
       {"x"},
       false,
       false,
       false,
       false,
       CodecChoice::lh5},
      // several names, tabs and runs of blanks between words
      {"a\t-z7  \"x.lzh\"   \"b\\\"\t\"1\" \"2\"",
       "x.lzh",
       "b\\",
       {"1", "2"},
       false,
       false,
       false,
       false,
       CodecChoice::lh7},
      {R"(a -z6 -jso0 "x.lzh" "b\" "1")", "x.lzh", R"(b\)", {"1"}, false, false, false, false, CodecChoice::lh6},
      {R"(a -z0 "x.lzh" "b\" "1")", "x.lzh", R"(b\)", {"1"}, false, false, false, false, CodecChoice::stored},
  };
  for (const Accepted& c : cases) {
    SCOPED_TRACE(c.line);
    Command cmd;
    Status s = parse_command_line(c.line, cmd);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(cmd.archive, c.archive);
    EXPECT_EQ(cmd.base, c.base);
    EXPECT_EQ(cmd.names, c.names);
    EXPECT_EQ(cmd.recurse, c.recurse);
    EXPECT_EQ(cmd.keep_paths, c.keep_paths);
    EXPECT_EQ(cmd.hidden_system, c.hidden);
    EXPECT_EQ(cmd.store_folders, c.folders);
    EXPECT_EQ(cmd.codec, c.codec);
  }
}

TEST(CommandLine, RefusedLines) {
  const struct {
    const char* line;
    int code;
  } cases[] = {
      {"", kErrBadCommand},
      {"   ", kErrBadCommand},
      {R"(x "a.lzh" "b\" "c")", kErrBadArguments},  // x takes an archive and a folder, no names
      {R"(e "a.lzh" "b\" "c")", kErrBadCommand},
      {R"("a" "a.lzh" "b\" "c")", kErrBadCommand},
      {R"(A "a.lzh" "b\" "c")", kErrBadCommand},
      {R"(a -r "a.lzh" "b\" "c")", kErrBadSwitch},
      {R"(a -r2 -q "a.lzh" "b\" "c")", kErrBadSwitch},
      {R"(a -z9 "a.lzh" "b\" "c")", kErrBadSwitch},
      {R"(a - "a.lzh" "b\" "c")", kErrBadSwitch},
      {R"(a -R2 "a.lzh" "b\" "c")", kErrBadSwitch},
      {R"(a "a.lzh" "b\")", kErrBadArguments},  // no name
      {R"(a "a.lzh")", kErrBadArguments},
      {R"(a -r2)", kErrBadArguments},
      {R"(a)", kErrBadArguments},
      {R"(a "a.lzh" "b\" "c)", kErrBadArguments},       // unbalanced quote
      {R"(a "a.lzh "b\" "c")", kErrBadArguments},       // quote closes early, text glued after it
      {R"(a a.lzh "b\" "c")", kErrBadArguments},        // unquoted path
      {R"(a "a.lzh" "b\" "c" -r2)", kErrBadArguments},  // switch after the paths
      {R"(a "" "b\" "c")", kErrBadArguments},           // empty archive name
      {R"(a "a.lzh" "" "c")", kErrBadArguments},        // empty base
      {R"(a "a.lzh" "b\" "c"d)", kErrBadArguments},
      {R"(a "a.lzh" "b\" c"d")", kErrBadArguments},
      {R"(a "D:\out\" "b\" "c")", kErrBadArguments},  // the archive is a folder
      {R"(a "out/" "b\" "c")", kErrBadArguments},
      {"a \"D:\\\x95\x5C\\\" \"b\\\" \"c\"", kErrBadArguments},  // after a double-byte character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Command cmd;
    Status s = parse_command_line(c.line, cmd);
    EXPECT_EQ(s.code, c.code) << s.message();
  }
}

// l, t and x: the same quoting as a's, their own arguments and switches.
TEST(CommandLine, ReadingCommands) {
  const struct {
    const char* line;
    int code;
    char command;
    const char* archive;
    const char* target;
    bool skip_existing;
  } cases[] = {
      {R"(l "D:\in\x.lzh")", kOk, 'l', R"(D:\in\x.lzh)", "", false},
      {R"(t "D:\in\x")", kOk, 't', R"(D:\in\x)", "", false},  // no ".lzh" added: the file must exist
      {R"(x "D:\in\x.lzh" "C:\out\")", kOk, 'x', R"(D:\in\x.lzh)", R"(C:\out\)", false},
      {R"(x -n1 "D:\in\x.lzh" "C:\out\")", kOk, 'x', R"(D:\in\x.lzh)", R"(C:\out\)", true},
      {R"(x -n1 -n0 "x.lzh" "o\")", kOk, 'x', "x.lzh", R"(o\)", false},
      {R"(x "x.lzh")", kErrBadArguments, 0, "", "", false},
      {R"(x "x.lzh" "")", kErrBadArguments, 0, "", "", false},
      {R"(x "x.lzh" o\)", kErrBadArguments, 0, "", "", false},  // unquoted
      {R"(x -r2 "x.lzh" "o\")", kErrBadSwitch, 0, "", "", false},
      {R"(l -n1 "x.lzh")", kErrBadSwitch, 0, "", "", false},
      {R"(l "x.lzh" "y.lzh")", kErrBadArguments, 0, "", "", false},
      {R"(t "")", kErrBadArguments, 0, "", "", false},
      {R"(t)", kErrBadArguments, 0, "", "", false},
      {R"(X "x.lzh" "o\")", kErrBadCommand, 0, "", "", false},
      {R"(lt "x.lzh")", kErrBadCommand, 0, "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Command cmd;
    Status s = parse_command_line(c.line, cmd);
    ASSERT_EQ(s.code, c.code) << s.message();
    if (!s.ok()) continue;
    EXPECT_EQ(cmd.command, c.command);
    EXPECT_EQ(cmd.archive, c.archive);
    EXPECT_EQ(cmd.target, c.target);
    EXPECT_EQ(cmd.skip_existing, c.skip_existing);
  }
}

TEST(CommandLine, WordsFormMatchesQuotedForm) {
  Command a, b;
  ASSERT_TRUE(parse_command_line(R"(a -r2 -x1 -a1 -z2 -jso1 "out" "base/" "" "x")", a).ok());
  ASSERT_TRUE(parse_command_words({"a", "-r2", "-x1", "-a1", "-z2", "-jso1", "out", "base/", "", "x"}, b).ok());
  EXPECT_EQ(a.archive, b.archive);
  EXPECT_EQ(a.base, b.base);
  EXPECT_EQ(a.names, b.names);
  EXPECT_EQ(a.recurse, b.recurse);
  // In the words form a path may start with '-' once the paths have begun.
  ASSERT_TRUE(parse_command_words({"a", "out", "base/", "-dash"}, b).ok());
  EXPECT_EQ(b.names, std::vector<std::string>{"-dash"});
  EXPECT_EQ(parse_command_words({"a", "-r2", "out", "base/"}, b).code, kErrBadArguments);
  EXPECT_EQ(parse_command_words({"t", "out", "base/", "x"}, b).code, kErrBadArguments);
}

TEST(Names, SplitKeyAndExtension) {
  // 0x5C as the second byte of a double-byte character is never a separator.
  EXPECT_EQ(split_path("a\\\x95\x5C\\b", false), (PathParts{"a", "\x95\x5C", "b"}));
  EXPECT_EQ(split_path("\x83\x5C\xFF"
                       "x",
                       false),
            (PathParts{"\x83\x5C", "x"}));
  EXPECT_EQ(split_path("a/b\\c", true), (PathParts{"a", "b", "c"}));
  EXPECT_EQ(split_path("a/b", false), (PathParts{"a/b"}));
  EXPECT_EQ(split_path("\\\\a\\\\.\\b\\", false), (PathParts{"a", "b"}));
  EXPECT_EQ(split_path("\x95", false), (PathParts{"\x95"}));  // a lone lead byte at the end
  // A lead byte followed by a byte that cannot be a second byte is a stray byte (UTF-8
  // text such as 能力 = E8 83 BD E5 8A 9B): the '/', '.' or 0xFF after it keeps its meaning.
  EXPECT_EQ(split_path("d\x9B/x", true), (PathParts{"d\x9B", "x"}));
  EXPECT_EQ(split_path("d\x9B\xFFx", false), (PathParts{"d\x9B", "x"}));
  EXPECT_TRUE(has_extension("\xE8\x83\xBD\xE5\x8A\x9B.lzh"));
  EXPECT_TRUE(ends_with_separator("\xE5\x8A\x9B/", '\\'));

  // Case folding touches ASCII letters only, never the second byte of a character:
  // 0x83 0x61 and 0x83 0x41 are different characters.
  EXPECT_EQ(path_key({"Dir", "File.TXT"}), path_key({"dIR", "file.txt"}));
  EXPECT_NE(path_key({"\x83\x61"}), path_key({"\x83\x41"}));
  EXPECT_NE(path_key({"a", "b"}), path_key({"a\\b"}));
  EXPECT_NE(path_key({"ab"}), path_key({"a", "b"}));

  EXPECT_TRUE(has_extension("x.lzh"));
  EXPECT_TRUE(has_extension("dir/x.tar.gz"));
  EXPECT_FALSE(has_extension("x"));
  EXPECT_FALSE(has_extension("dir.d/x"));
  EXPECT_FALSE(has_extension("dir.d\\x"));
  EXPECT_FALSE(has_extension(".profile"));
}

}  // namespace
}  // namespace zubo
