// UNLHA32.DLL through its nine entry points, loaded by name as Zubo loads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "dll_harness.h"

namespace dll_test {
namespace {

const char* const kEntryPoints[] = {"UnlhaGetVersion",        "UnlhaGetRunning",        "UnlhaGetBackGroundMode",
                                    "UnlhaSetBackGroundMode", "UnlhaGetCursorMode",     "UnlhaSetCursorMode",
                                    "UnlhaGetCursorInterval", "UnlhaSetCursorInterval", "Unlha"};

// What the calling thread's windows go through during one call: the hooks of the
// calling thread count the progress window's showing, its end and its cursor, each
// with the owner's state at that moment.
class Recorder : public CallThread::Watch {
 public:
  Recorder() { current_ = this; }
  ~Recorder() { current_ = nullptr; }
  void begin(HWND owner) override {
    owner_ = owner;
    before_ = SetWindowsHookExA(WH_CALLWNDPROC, before_proc, nullptr, GetCurrentThreadId());
    after_ = SetWindowsHookExA(WH_CALLWNDPROCRET, after_proc, nullptr, GetCurrentThreadId());
  }
  void end(HWND) override {
    UnhookWindowsHookEx(before_);
    UnhookWindowsHookEx(after_);
  }

  std::atomic<int> shown{0}, shown_with_owner_enabled{0};
  std::atomic<int> destroyed{0}, destroyed_with_owner_disabled{0};
  std::atomic<int> progress_set_cursor{0}, progress_set_cursor_not_wait{0};

 private:
  // Sees every message sent to the calling thread's windows, before and after its procedure.
  static LRESULT CALLBACK before_proc(int code, WPARAM wp, LPARAM lp) {
    const CWPSTRUCT* m = reinterpret_cast<CWPSTRUCT*>(lp);
    Recorder* r = current_;
    if (r && code == HC_ACTION && is_progress_window(m->hwnd)) {
      const bool owner_enabled = IsWindowEnabled(r->owner_) != FALSE;
      if (m->message == WM_SHOWWINDOW && m->wParam) {
        ++r->shown;
        if (owner_enabled) ++r->shown_with_owner_enabled;
      } else if (m->message == WM_DESTROY) {
        ++r->destroyed;
        if (!owner_enabled) ++r->destroyed_with_owner_disabled;
      }
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }
  static LRESULT CALLBACK after_proc(int code, WPARAM wp, LPARAM lp) {
    const CWPRETSTRUCT* m = reinterpret_cast<CWPRETSTRUCT*>(lp);
    Recorder* r = current_;
    if (r && code == HC_ACTION && m->message == WM_SETCURSOR && is_progress_window(m->hwnd)) {
      ++r->progress_set_cursor;
      if (GetCursor() != LoadCursor(nullptr, IDC_WAIT)) ++r->progress_set_cursor_not_wait;
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }

  static std::atomic<Recorder*> current_;
  std::atomic<HWND> owner_{nullptr};
  HHOOK before_ = nullptr, after_ = nullptr;
};
std::atomic<Recorder*> Recorder::current_{nullptr};

// A test of its own folder (with src\ in it) and the library loaded by name.
class Dll : public ::testing::Test, protected TestFolder {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.loaded());
    set_cursor_ = lib_.entry<UnlhaSetCursorModeProc>("UnlhaSetCursorMode");
    ASSERT_NE(set_cursor_, nullptr);
    ASSERT_TRUE(made());
    make_dir("src");
  }
  int run(const std::string& line, std::string* out = nullptr, DWORD size = 0) { return lib_.run(line, out, size); }
  std::string add_line(const std::string& archive, const std::string& name) {
    return "a -r2 -x1 -a1 -z2 -jso1 " + quoted(path(archive)) + " " + quoted(path("src\\")) + " " + quoted(name);
  }

  Library lib_;
  UnlhaSetCursorModeProc set_cursor_ = nullptr;
};

TEST_F(Dll, ExportsTheNineEntryPointsByPlainName) {
  for (const char* name : kEntryPoints) EXPECT_NE(GetProcAddress(lib_.module(), name), nullptr) << name;
}

TEST_F(Dll, SettersKeepTheirValues) {
  auto get_bg = lib_.entry<UnlhaGetBackGroundModeProc>("UnlhaGetBackGroundMode");
  auto set_bg = lib_.entry<UnlhaSetBackGroundModeProc>("UnlhaSetBackGroundMode");
  auto get_cur = lib_.entry<UnlhaGetCursorModeProc>("UnlhaGetCursorMode");
  auto get_int = lib_.entry<UnlhaGetCursorIntervalProc>("UnlhaGetCursorInterval");
  auto set_int = lib_.entry<UnlhaSetCursorIntervalProc>("UnlhaSetCursorInterval");
  auto version = lib_.entry<UnlhaGetVersionProc>("UnlhaGetVersion");
  EXPECT_GT(version(), 0);
  EXPECT_FALSE(lib_.running());
  for (BOOL v : {TRUE, FALSE, TRUE}) {
    EXPECT_TRUE(set_bg(v));
    EXPECT_EQ(get_bg(), v);
    EXPECT_TRUE(set_cursor_(v));
    EXPECT_EQ(get_cur(), v);
  }
  for (WORD w : {WORD(0), WORD(250), WORD(80)}) {
    EXPECT_TRUE(set_int(w));
    EXPECT_EQ(get_int(), w);
  }
}

TEST_F(Dll, AddsAndUpdatesWithBothCommandFormats) {
  make_dir("src\\photos\\empty");
  write("src\\a.txt", text(50000));
  write("src\\photos\\p.bin", std::string(3000, '\x7f'));
  EXPECT_EQ(run(add_line("x", "a.txt")), 0);
  EXPECT_EQ(run(add_line("x", "photos")), 0);
  std::string lhd = "a -d1 -z2 -jso1 " + quoted(path("x.lzh")) + " " + quoted(path("src\\")) + " \"photos\"";
  EXPECT_EQ(run(lhd), 0);
  std::string archive = read("x.lzh");
  ASSERT_GT(archive.size(), 100u);
  EXPECT_LT(archive.size(), 50000u);  // compressed
  EXPECT_NE(archive.find("a.txt"), std::string::npos);
  EXPECT_NE(archive.find("p.bin"), std::string::npos);
  EXPECT_NE(archive.find("-lhd-"), std::string::npos);
  EXPECT_EQ(archive.back(), '\0');
  // Replacing a.txt under another case keeps one member of that name.
  write("src\\A.TXT", "short");
  EXPECT_EQ(run(add_line("x.lzh", "A.TXT")), 0);
  std::string again = read("x.lzh");
  EXPECT_EQ(again.find("a.txt"), std::string::npos);
  EXPECT_NE(again.find("A.TXT"), std::string::npos);
}

TEST_F(Dll, ErrorsAndOutputText) {
  write("src\\a.txt", "a");
  write("not.lzh", "this is not an archive");
  const struct {
    std::string line;
    int code;
  } cases[] = {
      {"q " + quoted(path("y.lzh")) + " " + quoted(path("src\\")) + " \"a.txt\"", kErrBadCommand},
      {"a -q " + quoted(path("y.lzh")) + " " + quoted(path("src\\")) + " \"a.txt\"", kErrBadSwitch},
      {"a " + quoted(path("y.lzh")) + " " + quoted(path("src\\")) + " \"a.txt", kErrBadArguments},
      {add_line("y", "missing.txt"), kErrCannotRead},
      // a device, in every folder (Windows finds it there; Wine already fails to look it up)
      {add_line("y", "NUL"), kErrCannotRead},
      {add_line("not.lzh", "a.txt"), kErrNotArchive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string out;
    EXPECT_EQ(run(c.line, &out, 0), c.code);
    EXPECT_EQ(out, "#");  // size 0: not a byte written
    EXPECT_EQ(run(c.line, &out, 8), c.code);
    EXPECT_EQ(out.substr(7), std::string(1, '\0') + "#");  // 7 bytes and the NUL, nothing beyond
  }
  std::string out;
  run(add_line("y", "missing.txt"), &out, 200);
  EXPECT_NE(out.find("missing.txt"), std::string::npos) << out;
  EXPECT_EQ(read("not.lzh"), "this is not an archive");
  EXPECT_EQ(read("y.lzh"), "<missing>");
}

// A source file that cannot be read (held open without sharing) fails the call with
// its name in the output text, and the old archive stays byte for byte as it was.
TEST_F(Dll, UnreadableSourceKeepsTheOldArchive) {
  write("src\\a.txt", text(20000));
  write("src\\locked.txt", text(30000));
  ASSERT_EQ(run(add_line("x", "a.txt")), 0);
  const std::string before = read("x.lzh");
  HANDLE lock = CreateFileA(path("src\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  write("src\\a.txt", "changed");
  std::string out;
  EXPECT_EQ(run(add_line("x", ""), &out, 300), kErrCannotRead);
  CloseHandle(lock);
  EXPECT_NE(out.find("locked.txt"), std::string::npos) << out;
  EXPECT_TRUE(read("x.lzh") == before);
  EXPECT_EQ(names_in(""), (std::vector<std::string>{"src", "x.lzh"})) << "no work file left";
}

// Names are CP932 bytes: the second byte 0x5C of ソ, 表 and 能 is never a separator,
// neither in the base folder nor in the name nor in the stored member path.
TEST_F(Dll, ShiftJisNamesWith5CTrailBytes) {
  write("src\\ソ\\表\\能.txt", "nou");
  std::string line = "a -r2 -x1 -a1 -z2 -jso1 " + quoted(path("表")) + " " + quoted(path("src\\ソ\\")) + " \"表\"";
  ASSERT_EQ(run(line), 0);
  std::string archive = read("表.lzh");  // ".lzh" added after a name ending in 0x5C
  ASSERT_NE(archive, "<missing>");
  EXPECT_NE(archive.find("\x95\x5C\xFF"), std::string::npos);  // folder 表 in the directory header
  EXPECT_NE(archive.find("\x94\x5C.txt"), std::string::npos);  // file name 能.txt
  EXPECT_EQ(archive.find("\x83\x5C"), std::string::npos);      // the base folder ソ is not stored
  // Adding the same file again replaces it: still one member.
  ASSERT_EQ(run(line), 0);
  std::string again = read("表.lzh");
  EXPECT_EQ(again.size(), archive.size());
}

// An archive inside the folder being added is never added to itself, however the
// call spells its path or the base folder's: Windows names ignore case.
TEST_F(Dll, ArchiveInsideTheBaseFolderIsNotAddedToItselfInAnyCase) {
  write("src\\a.txt", text(3000));
  const struct {
    const char* archive;
    const char* base;
  } cases[] = {
      {"src\\arc.lzh", "src\\"},
      {"SRC\\ARC.LZH", "src\\"},
      {"src\\arc.lzh", "SRC\\"},
      {"Src\\Arc.Lzh", "sRC\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.archive) + " from " + c.base);
    remove("src\\arc.lzh");
    ASSERT_EQ(run("a -r2 " + quoted(path("src\\arc.lzh")) + " " + quoted(path("src\\")) + " \"a.txt\""), 0);
    // Again with every file of the folder, the archive among them.
    ASSERT_EQ(run("a -r2 " + quoted(path(c.archive)) + " " + quoted(path(c.base)) + " \"\""), 0);
    const std::string archive = read("src\\arc.lzh");
    EXPECT_NE(archive.find("a.txt"), std::string::npos);
    EXPECT_EQ(archive.find("arc.lzh"), std::string::npos);
    EXPECT_EQ(archive.find("ARC.LZH"), std::string::npos);
  }
}

// A second call while one runs gets the busy code; SetCursorMode is refused meanwhile.
// The running call is cancelled through its progress window's Cancel button, which
// leaves the archive as it was.
TEST_F(Dll, BusyWhileRunningAndCancelKeepsTheArchive) {
  write("src\\small.txt", "small");
  ASSERT_EQ(run(add_line("x", "small.txt")), 0);
  const std::string before = read("x.lzh");
  write("src\\more.txt", text(20000));
  ScopedEnv at_once("UNLHA32_PROGRESS_DELAY_MS", "0");
  Recorder recorder;
  int result = -1;
  {
    ReadGate gate(lib_);
    CallThread call(lib_.unlha(), add_line("x", "more.txt"), &gate, CallThread::Owner::window, &recorder);
    ASSERT_TRUE(wait_for("the call to run", [&] { return lib_.running() || call.ended(); }));
    EXPECT_EQ(run(add_line("x", "small.txt")), kErrBusy);
    EXPECT_FALSE(set_cursor_(TRUE));
    HWND progress = nullptr;
    ASSERT_TRUE(call.wait_for_progress_window(progress));
    EXPECT_EQ(GetWindow(progress, GW_OWNER), call.owner());
    EXPECT_FALSE(IsWindowEnabled(call.owner()));  // like a modal dialog's owner
    call.give(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED));
    result = call.join();
    EXPECT_TRUE(call.owner_enabled_after());
  }
  // Disabled before the window showed (no click in between reaches the owner), enabled
  // again before it went.
  EXPECT_EQ(recorder.shown, 1);
  EXPECT_EQ(recorder.shown_with_owner_enabled, 0);
  EXPECT_EQ(recorder.destroyed, 1);
  EXPECT_EQ(recorder.destroyed_with_owner_disabled, 0);
  EXPECT_EQ(result, kErrCancelled);
  EXPECT_FALSE(lib_.running());
  EXPECT_TRUE(set_cursor_(TRUE));
  EXPECT_TRUE(read("x.lzh") == before);
  EXPECT_EQ(names_in(""), (std::vector<std::string>{"src", "x.lzh"})) << "no work file left";
}

// Each way of closing the progress window cancels the call and keeps the archive.
TEST_F(Dll, EveryWayOfClosingTheProgressWindowCancels) {
  write("src\\more.txt", text(20000));
  ScopedEnv at_once("UNLHA32_PROGRESS_DELAY_MS", "0");
  const struct {
    const char* way;
    UINT msg;
    WPARAM wp;
  } cases[] = {
      {"Cancel button", WM_COMMAND, MAKEWPARAM(2, BN_CLICKED)},
      {"close box", WM_SYSCOMMAND, SC_CLOSE},
      {"Esc key", WM_KEYDOWN, VK_ESCAPE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    write("src\\small.txt", c.way);
    ASSERT_EQ(run(add_line("x", "small.txt")), 0);
    const std::string before = read("x.lzh");
    {
      ReadGate gate(lib_);
      CallThread call(lib_.unlha(), add_line("x", "more.txt"), &gate);
      HWND progress = nullptr;
      ASSERT_TRUE(call.wait_for_progress_window(progress));
      call.give(progress, c.msg, c.wp);
      EXPECT_EQ(call.join(), kErrCancelled);
    }
    EXPECT_TRUE(read("x.lzh") == before);
    EXPECT_EQ(names_in(""), (std::vector<std::string>{"src", "x.lzh"})) << "no work file left";
  }
}

// With cursor mode on, the wait cursor stays while the call runs, although the caller's
// windows and the progress window are asked for their cursors in the meantime.
TEST_F(Dll, CursorModeKeepsTheWaitCursorWhileRunning) {
  write("src\\more.txt", text(20000));
  ASSERT_TRUE(set_cursor_(TRUE));
  ScopedEnv at_once("UNLHA32_PROGRESS_DELAY_MS", "0");
  Recorder recorder;
  std::atomic<int> owner_checks{0}, owner_checks_not_wait{0};
  {
    ReadGate gate(lib_);
    CallThread call(lib_.unlha(), add_line("x", "more.txt"), &gate, CallThread::Owner::window, &recorder);
    HWND progress = nullptr;
    ASSERT_TRUE(call.wait_for_progress_window(progress));
    const HWND owner = call.owner();
    const LPARAM over_client = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
    SendMessageA(progress, WM_SETCURSOR, reinterpret_cast<WPARAM>(progress), over_client);
    SendMessageA(owner, WM_SETCURSOR, reinterpret_cast<WPARAM>(owner), over_client);
    // The cursor as the owner's thread sees it, once it has handled what came before.
    call.post_to_owner([&] {
      if (GetCursor() != LoadCursor(nullptr, IDC_WAIT)) ++owner_checks_not_wait;
      ++owner_checks;
    });
    EXPECT_TRUE(wait_for("the owner window to take the cursor check", [&] { return owner_checks > 0; }));
    call.give(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED));
    EXPECT_EQ(call.join(), kErrCancelled);
  }
  EXPECT_EQ(recorder.progress_set_cursor, 1);
  EXPECT_EQ(recorder.progress_set_cursor_not_wait, 0);
  EXPECT_EQ(owner_checks, 1);
  EXPECT_EQ(owner_checks_not_wait, 0);
}

// Resources that run out on the way fail the call with an error code: nothing leaks,
// no exception leaves the library, and the next call runs.
std::vector<HANDLE> g_open_events;  // made by the library and not closed yet
HANDLE WINAPI record_create_event(LPSECURITY_ATTRIBUTES sa, BOOL manual, BOOL initial, LPCSTR name) {
  HANDLE h = CreateEventA(sa, manual, initial, name);
  if (h) g_open_events.push_back(h);
  return h;
}
BOOL WINAPI record_close_handle(HANDLE h) {
  for (size_t i = 0; i < g_open_events.size(); ++i)
    if (g_open_events[i] == h) g_open_events.erase(g_open_events.begin() + i);
  return CloseHandle(h);
}
uintptr_t __cdecl fail_begin_thread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) {
  errno = EAGAIN;
  return 0;
}

// The threads library may keep an event of its own for the calling thread, made once:
// what counts is that a failed call leaves no more open than the one before it.
TEST_F(Dll, ThreadThatCannotStartFailsTheCallAndLeaksNothing) {
  write("src\\a.txt", "a");
  std::vector<size_t> open_after;
  {
    ApiHook create("kernel32.dll", "CreateEventA", HookTarget(&record_create_event), lib_.module());
    ApiHook close("kernel32.dll", "CloseHandle", HookTarget(&record_close_handle), lib_.module());
    ApiHook begin("msvcrt.dll", "_beginthreadex", HookTarget(&fail_begin_thread), lib_.module());
    for (int call = 0; call < 3; ++call) {
      std::string out;
      EXPECT_EQ(run(add_line("x", "a.txt"), &out, 200), kErrInternal);
      EXPECT_NE(out.find("error 0x8051"), std::string::npos) << out;
      open_after.push_back(g_open_events.size());
    }
  }
  EXPECT_EQ(open_after.front(), open_after.back()) << "event handles leak on each failed call";
  EXPECT_LE(open_after.back(), 1u);
  EXPECT_FALSE(lib_.running());
  EXPECT_EQ(run(add_line("x", "a.txt")), 0);
}

// Two copies of the library (as two programs would each load one) updating one
// archive at once: while the first works on it, the second fails with the in-use
// code and changes nothing; afterwards no lock or work file is left.
TEST_F(Dll, ASecondUpdateOfTheSameArchiveIsRefused) {
  write("src\\small.txt", "small");
  ASSERT_EQ(run(add_line("x", "small.txt")), 0);
  const std::string before = read("x.lzh");
  write("src\\more.txt", text(20000));
  write("src\\mine.txt", "mine");
  ScopedEnv at_once("UNLHA32_PROGRESS_DELAY_MS", "0");
  {
    ASSERT_TRUE(lib_.copy_to(path(L"UNLHA32B.DLL")));
    Library other(path(L"UNLHA32B.DLL"));
    ASSERT_TRUE(other.loaded());
    ASSERT_NE(other.module(), lib_.module());
    ReadGate gate(lib_);
    CallThread call(lib_.unlha(), add_line("x", "more.txt"), &gate);
    // The first call holds the archive once its lock file lies beside it; held at
    // the gate, it keeps holding it.
    ASSERT_TRUE(
        wait_for("the first call to hold the archive's lock", [&] { return has_lock_file(L"") || call.ended(); }));
    ASSERT_FALSE(call.ended()) << "the first call ended while held at the gate";
    HWND progress = nullptr;
    ASSERT_TRUE(call.wait_for_progress_window(progress));
    EXPECT_EQ(other.run(add_line("x", "mine.txt")), kErrInUse);
    call.give(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED));
    EXPECT_EQ(call.join(), kErrCancelled);
  }
  EXPECT_TRUE(read("x.lzh") == before);
  EXPECT_TRUE(remove("UNLHA32B.DLL"));
  EXPECT_EQ(names_in(""), (std::vector<std::string>{"src", "x.lzh"})) << "no lock or work file left";
  EXPECT_EQ(run(add_line("x", "mine.txt")), 0);
}

// Work files beside the archive whose owner is gone, or that nobody has open, are
// removed; none is ever archived. The archive's attributes survive the update.
TEST_F(Dll, LeftoverWorkFilesAndTheArchivesAttributes) {
  char own_pid[16];
  wsprintfA(own_pid, "%08lX", static_cast<unsigned long>(GetCurrentProcessId()));
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"~unlhaFFFFFFF0-00000001.tmp", true},                       // no such process
      {"~unlha" + std::string(own_pid) + "-00000002.tmp", false},  // ours, still running
      {"~unlha0000ABCD.tmp", true},                                // an older name, open nowhere
      {"~unlha my notes.tmp", false},                              // not a name we make: never removed
      {"~unlhaFFFFFFF0-my notes.tmp", false},
  };
  write("src\\a.txt", "a");
  ASSERT_EQ(run(add_line("src\\x", "a.txt")), 0);
  ASSERT_TRUE(SetFileAttributesA(path("src\\x.lzh").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  for (const auto& c : cases) write("src\\" + c.name, "half an archive");
  write("src\\b.txt", "b");
  ASSERT_EQ(run(add_line("src\\x", "")), 0);
  for (const auto& c : cases) EXPECT_EQ(exists("src\\" + c.name), !c.removed) << c.name;
  DWORD attrs = GetFileAttributesA(path("src\\x.lzh").c_str());
  EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_HIDDEN)) << attrs;
  // Only a.txt and b.txt went in: the archive holds no work file's bytes.
  const std::string archive = read("src\\x.lzh");
  EXPECT_EQ(archive.find("half an archive"), std::string::npos);
  EXPECT_NE(archive.find("b.txt"), std::string::npos);
}

}  // namespace
}  // namespace dll_test
