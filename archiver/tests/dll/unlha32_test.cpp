// UNLHA32.DLL through its nine entry points, loaded by name as Zubo loads it.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "archiver/dll/unlha32.h"
#include "tests/harness/iat_hook.h"

namespace {

// The entry point called name, as the type the library's header gives it.
template <typename Proc>
Proc entry(HMODULE lib, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
}

const char* const kEntryPoints[] = {"UnlhaGetVersion",        "UnlhaGetRunning",        "UnlhaGetBackGroundMode",
                                    "UnlhaSetBackGroundMode", "UnlhaGetCursorMode",     "UnlhaSetCursorMode",
                                    "UnlhaGetCursorInterval", "UnlhaSetCursorInterval", "Unlha"};

// The error codes of the archiver's table that these tests look for.
constexpr int kErrBadCommand = 0x8001, kErrBadSwitch = 0x8002, kErrBadArguments = 0x8003, kErrNotArchive = 0x8010,
              kErrCannotRead = 0x8020, kErrBusy = 0x8040, kErrCancelled = 0x8041, kErrInternal = 0x8051,
              kErrInUse = 0x8042;

const char kProgressClass[] = "ZuboUnlhaProgress";

bool is_progress_window(HWND hwnd) {
  char name[64];
  return GetClassNameA(hwnd, name, sizeof name) && std::strcmp(name, kProgressClass) == 0;
}

// What the calling thread saw while a long call ran (one call per test process).
struct CallRecord {
  std::atomic<HWND> owner{nullptr};
  std::atomic<int> shown = {0}, shown_with_owner_enabled{0};
  std::atomic<int> destroyed = {0}, destroyed_with_owner_disabled{0};
  std::atomic<int> progress_set_cursor{0}, progress_set_cursor_not_wait{0};
  std::atomic<int> owner_checks{0}, owner_checks_not_wait{0};
} g_record;

constexpr UINT kCheckCursor = WM_APP + 1;
constexpr UINT kOpenGate = WM_APP + 2;

// How long any one wait of these tests may take: generous, for a machine busy with
// other work; reached only when what was waited for never happens.
constexpr DWORD kPatienceMs = 120000;

// Holds every read the library makes (its import of ReadFile) until the test opens
// the gate: a call on a small file then lasts exactly as long as the test needs, with
// no race against the clock. The gate outlives the call it holds.
class ReadGate {
 public:
  explicit ReadGate(HMODULE lib)
      : open_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        hook_("kernel32.dll", "ReadFile", HookTarget(&gated_read_file), lib) {
    current_ = this;
  }
  ~ReadGate() {
    open();
    current_ = nullptr;
    CloseHandle(open_);
  }
  ReadGate(const ReadGate&) = delete;
  ReadGate& operator=(const ReadGate&) = delete;
  void open() { SetEvent(open_); }
  // Whether a read waited longer than kPatienceMs for the gate (and went on regardless).
  bool kept_waiting() const { return kept_waiting_; }

 private:
  static BOOL WINAPI gated_read_file(HANDLE h, LPVOID buffer, DWORD nbytes, LPDWORD read, LPOVERLAPPED overlapped) {
    if (ReadGate* gate = current_) {
      if (WaitForSingleObject(gate->open_, kPatienceMs) != WAIT_OBJECT_0) gate->kept_waiting_ = true;
    }
    return ReadFile(h, buffer, nbytes, read, overlapped);
  }

  static std::atomic<ReadGate*> current_;
  HANDLE open_;
  std::atomic<bool> kept_waiting_{false};
  ApiHook hook_;
};
std::atomic<ReadGate*> ReadGate::current_{nullptr};

// Sets an environment variable of this process for a scope (the library reads its own
// process's environment).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { SetEnvironmentVariableA(name, value); }
  ~ScopedEnv() { SetEnvironmentVariableA(name_, nullptr); }

 private:
  const char* name_;
};

// Waits for `condition`, at most kPatienceMs; false when it never came.
template <typename Condition>
bool wait_for(Condition condition) {
  const DWORD start = GetTickCount();
  while (!condition()) {
    if (GetTickCount() - start > kPatienceMs) return false;
    Sleep(10);
  }
  return true;
}

// Sees every message sent to the calling thread's windows, before and after its procedure.
LRESULT CALLBACK before_proc(int code, WPARAM wp, LPARAM lp) {
  const CWPSTRUCT* m = reinterpret_cast<CWPSTRUCT*>(lp);
  if (code == HC_ACTION && is_progress_window(m->hwnd)) {
    const bool owner_enabled = IsWindowEnabled(g_record.owner.load()) != FALSE;
    if (m->message == WM_SHOWWINDOW && m->wParam) {
      ++g_record.shown;
      if (owner_enabled) ++g_record.shown_with_owner_enabled;
    } else if (m->message == WM_DESTROY) {
      ++g_record.destroyed;
      if (!owner_enabled) ++g_record.destroyed_with_owner_disabled;
    }
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

LRESULT CALLBACK after_proc(int code, WPARAM wp, LPARAM lp) {
  const CWPRETSTRUCT* m = reinterpret_cast<CWPRETSTRUCT*>(lp);
  if (code == HC_ACTION && m->message == WM_SETCURSOR && is_progress_window(m->hwnd)) {
    ++g_record.progress_set_cursor;
    if (GetCursor() != LoadCursor(nullptr, IDC_WAIT)) ++g_record.progress_set_cursor_not_wait;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

// The caller's window, as Zubo's main window: its class cursor is the arrow.
LRESULT CALLBACK owner_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SETCURSOR) {
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
    return TRUE;
  }
  if (msg == kOpenGate) {
    // Posted after the input the test gave the progress window: that input has been
    // handled before the library reads on.
    reinterpret_cast<ReadGate*>(lp)->open();
    return 0;
  }
  if (msg == kCheckCursor) {
    if (GetCursor() != LoadCursor(nullptr, IDC_WAIT)) ++g_record.owner_checks_not_wait;
    ++g_record.owner_checks;
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// A call made from a thread of its own with an owner window, as Zubo makes it.
class CallThread {
 public:
  CallThread(UnlhaProc unlha, std::string line) {
    thread_ = std::thread([this, unlha, line] {
      thread_id_ = GetCurrentThreadId();
      WNDCLASSA wc = {};
      wc.lpfnWndProc = owner_proc;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "UnlhaTestOwner";
      RegisterClassA(&wc);
      HWND w = CreateWindowExA(0, "UnlhaTestOwner", "owner", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr, wc.hInstance,
                               nullptr);
      g_record.owner = w;
      HHOOK before = SetWindowsHookExA(WH_CALLWNDPROC, before_proc, nullptr, GetCurrentThreadId());
      HHOOK after = SetWindowsHookExA(WH_CALLWNDPROCRET, after_proc, nullptr, GetCurrentThreadId());
      result_ = unlha(w, line.c_str(), nullptr, 0);
      UnhookWindowsHookEx(before);
      UnhookWindowsHookEx(after);
      owner_enabled_after_ = IsWindowEnabled(w) != FALSE;
      DestroyWindow(w);
    });
  }
  ~CallThread() {
    if (thread_.joinable()) thread_.join();
  }
  bool ended() const { return result_ != -1; }
  // The progress window, once the call shows it; nullptr if the call ends first or
  // shows none within kPatienceMs. Looked for among the calling thread's windows:
  // other test programs running at the same time show windows of the same class.
  HWND progress_window() const {
    HWND progress = nullptr;
    wait_for([&] {
      // Thread 0 would stand for every thread: wait until the calling thread has begun.
      if (const DWORD id = thread_id_) EnumThreadWindows(id, find_progress, reinterpret_cast<LPARAM>(&progress));
      return progress != nullptr || ended();
    });
    return progress;
  }
  // Gives the progress window an input (posted, as the system posts a click's or a
  // key's), then opens the gate once the calling thread has handled it: the owner's
  // message comes after it in the same queue.
  void give(HWND progress, UINT msg, WPARAM wp, ReadGate& gate) const {
    PostMessageA(progress, msg, wp, 0);
    PostMessageA(g_record.owner.load(), kOpenGate, 0, reinterpret_cast<LPARAM>(&gate));
  }
  int join() {
    thread_.join();
    return result_;
  }
  static BOOL CALLBACK find_progress(HWND hwnd, LPARAM found) {
    if (!is_progress_window(hwnd) || !IsWindowVisible(hwnd)) return TRUE;
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
  bool owner_enabled_after() const { return owner_enabled_after_; }

 private:
  std::thread thread_;
  std::atomic<DWORD> thread_id_{0};
  std::atomic<int> result_{-1};
  std::atomic<bool> owner_enabled_after_{false};
};

class Dll : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = LoadLibraryA("UNLHA32.DLL");
    ASSERT_NE(lib_, nullptr);
    unlha_ = entry<UnlhaProc>(lib_, "Unlha");
    running_ = entry<UnlhaGetRunningProc>(lib_, "UnlhaGetRunning");
    set_cursor_ = entry<UnlhaSetCursorModeProc>(lib_, "UnlhaSetCursorMode");
    ASSERT_TRUE(unlha_ && running_ && set_cursor_);
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    dir_ = std::string(tmp) + "unlha-test-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount()) + "\\";
    CreateDirectoryA(dir_.c_str(), nullptr);
    CreateDirectoryA((dir_ + "src").c_str(), nullptr);
  }
  void TearDown() override {
    remove_tree(dir_);
    if (lib_) FreeLibrary(lib_);
  }
  static void remove_tree(const std::string& dir) {
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir + "*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        std::string n = d.cFileName;
        if (n == "." || n == "..") continue;
        if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          remove_tree(dir + n + "\\");
        else
          DeleteFileA((dir + n).c_str());
      } while (FindNextFileA(h, &d));
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }
  void write(const std::string& rel, const std::string& bytes) {
    HANDLE h = CreateFileA((dir_ + rel).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << rel;
    DWORD w = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &w, nullptr);
    CloseHandle(h);
  }
  std::string read(const std::string& rel) {
    std::string s;
    HANDLE h = CreateFileA((dir_ + rel).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<missing>";
    char buf[65536];
    DWORD r;
    while (ReadFile(h, buf, sizeof buf, &r, nullptr) && r) s.append(buf, r);
    CloseHandle(h);
    return s;
  }
  std::vector<std::string> files_in(const std::string& rel) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA((dir_ + rel + "*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      if (std::strcmp(d.cFileName, ".") && std::strcmp(d.cFileName, "..")) names.push_back(d.cFileName);
    } while (FindNextFileA(h, &d));
    FindClose(h);
    return names;
  }
  int run(const std::string& line, std::string* out = nullptr, DWORD size = 0) {
    std::vector<char> buf(size + 1, '#');
    int r = unlha_(nullptr, line.c_str(), buf.data(), size);
    if (out) *out = std::string(buf.data(), size + 1);
    return r;
  }
  std::string add_line(const std::string& archive, const std::string& name) {
    return "a -r2 -x1 -a1 -z2 -jso1 \"" + dir_ + archive + "\" \"" + dir_ + "src\\\" \"" + name + "\"";
  }
  static std::string text(size_t n) {
    std::string s;
    unsigned x = 1;
    while (s.size() < n) {
      x = x * 1103515245u + 12345u;
      s += "word" + std::to_string((x >> 16) % 5000) + ((x & 15) ? " " : "\n");
    }
    s.resize(n);
    return s;
  }

  HMODULE lib_ = nullptr;
  UnlhaProc unlha_ = nullptr;
  UnlhaGetRunningProc running_ = nullptr;
  UnlhaSetCursorModeProc set_cursor_ = nullptr;
  std::string dir_;
};

TEST_F(Dll, ExportsTheNineEntryPointsByPlainName) {
  for (const char* name : kEntryPoints) EXPECT_NE(GetProcAddress(lib_, name), nullptr) << name;
}

TEST_F(Dll, SettersKeepTheirValues) {
  auto get_bg = entry<UnlhaGetBackGroundModeProc>(lib_, "UnlhaGetBackGroundMode");
  auto set_bg = entry<UnlhaSetBackGroundModeProc>(lib_, "UnlhaSetBackGroundMode");
  auto get_cur = entry<UnlhaGetCursorModeProc>(lib_, "UnlhaGetCursorMode");
  auto get_int = entry<UnlhaGetCursorIntervalProc>(lib_, "UnlhaGetCursorInterval");
  auto set_int = entry<UnlhaSetCursorIntervalProc>(lib_, "UnlhaSetCursorInterval");
  auto version = entry<UnlhaGetVersionProc>(lib_, "UnlhaGetVersion");
  EXPECT_GT(version(), 0);
  EXPECT_FALSE(running_());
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
  CreateDirectoryA((dir_ + "src\\photos").c_str(), nullptr);
  CreateDirectoryA((dir_ + "src\\photos\\empty").c_str(), nullptr);
  write("src\\a.txt", text(50000));
  write("src\\photos\\p.bin", std::string(3000, '\x7f'));
  EXPECT_EQ(run(add_line("x", "a.txt")), 0);
  EXPECT_EQ(run(add_line("x", "photos")), 0);
  std::string lhd = "a -d1 -z2 -jso1 \"" + dir_ + "x.lzh\" \"" + dir_ + "src\\\" \"photos\"";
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
      {"q \"" + dir_ + "y.lzh\" \"" + dir_ + "src\\\" \"a.txt\"", kErrBadCommand},
      {"a -q \"" + dir_ + "y.lzh\" \"" + dir_ + "src\\\" \"a.txt\"", kErrBadSwitch},
      {"a \"" + dir_ + "y.lzh\" \"" + dir_ + "src\\\" \"a.txt", kErrBadArguments},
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
  HANDLE lock = CreateFileA((dir_ + "src\\locked.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  write("src\\a.txt", "changed");
  std::string out;
  EXPECT_EQ(run(add_line("x", ""), &out, 300), kErrCannotRead);
  CloseHandle(lock);
  EXPECT_NE(out.find("locked.txt"), std::string::npos) << out;
  EXPECT_TRUE(read("x.lzh") == before);
  EXPECT_EQ(files_in("").size(), 2u);  // src and x.lzh: no temporary file left
}

// Names are CP932 bytes: the second byte 0x5C of ソ, 表 and 能 is never a separator,
// neither in the base folder nor in the name nor in the stored member path.
TEST_F(Dll, ShiftJisNamesWith5CTrailBytes) {
  ASSERT_TRUE(CreateDirectoryA((dir_ + "src\\ソ").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryA((dir_ + "src\\ソ\\表").c_str(), nullptr));
  write("src\\ソ\\表\\能.txt", "nou");
  std::string line = "a -r2 -x1 -a1 -z2 -jso1 \"" + dir_ + "表\" \"" + dir_ + "src\\ソ\\\" \"表\"";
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
    DeleteFileA((dir_ + "src\\arc.lzh").c_str());
    ASSERT_EQ(run("a -r2 \"" + dir_ + "src\\arc.lzh\" \"" + dir_ + "src\\\" \"a.txt\""), 0);
    // Again with every file of the folder, the archive among them.
    ASSERT_EQ(run("a -r2 \"" + dir_ + c.archive + "\" \"" + dir_ + c.base + "\" \"\""), 0);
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
  ReadGate gate(lib_);
  CallThread call(unlha_, add_line("x", "more.txt"));
  EXPECT_TRUE(wait_for([&] { return running_() || call.ended(); })) << "waited for the call to run";
  EXPECT_EQ(run(add_line("x", "small.txt")), kErrBusy);
  EXPECT_FALSE(set_cursor_(TRUE));
  HWND progress = call.progress_window();
  if (progress) {
    EXPECT_EQ(GetWindow(progress, GW_OWNER), g_record.owner.load());
    EXPECT_FALSE(IsWindowEnabled(g_record.owner.load()));  // like a modal dialog's owner
    call.give(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), gate);
  } else {
    gate.open();  // no window to close: let the call end
  }
  const int result = call.join();
  ASSERT_NE(progress, nullptr) << "the call showed no progress window";
  EXPECT_FALSE(gate.kept_waiting());
  EXPECT_TRUE(call.owner_enabled_after());
  // Disabled before the window showed (no click in between reaches the owner), enabled
  // again before it went.
  EXPECT_EQ(g_record.shown, 1);
  EXPECT_EQ(g_record.shown_with_owner_enabled, 0);
  EXPECT_EQ(g_record.destroyed, 1);
  EXPECT_EQ(g_record.destroyed_with_owner_disabled, 0);
  EXPECT_EQ(result, kErrCancelled);
  EXPECT_FALSE(running_());
  EXPECT_TRUE(set_cursor_(TRUE));
  EXPECT_TRUE(read("x.lzh") == before);
  std::vector<std::string> files = files_in("");
  EXPECT_EQ(files.size(), 2u);  // src and x.lzh: no temporary file left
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
    ReadGate gate(lib_);
    CallThread call(unlha_, add_line("x", "more.txt"));
    HWND progress = call.progress_window();
    if (progress)
      call.give(progress, c.msg, c.wp, gate);
    else
      gate.open();  // no window to close: let the call end
    const int result = call.join();
    ASSERT_NE(progress, nullptr) << "the call showed no progress window";
    EXPECT_FALSE(gate.kept_waiting());
    EXPECT_EQ(result, kErrCancelled);
    EXPECT_TRUE(read("x.lzh") == before);
    EXPECT_EQ(files_in("").size(), 2u);  // src and x.lzh: no temporary file left
  }
}

// With cursor mode on, the wait cursor stays while the call runs, although the caller's
// windows and the progress window are asked for their cursors in the meantime.
TEST_F(Dll, CursorModeKeepsTheWaitCursorWhileRunning) {
  write("src\\more.txt", text(20000));
  ASSERT_TRUE(set_cursor_(TRUE));
  ScopedEnv at_once("UNLHA32_PROGRESS_DELAY_MS", "0");
  ReadGate gate(lib_);
  CallThread call(unlha_, add_line("x", "more.txt"));
  HWND progress = call.progress_window();
  bool checked = false;
  if (progress) {
    const HWND owner = g_record.owner.load();
    const LPARAM over_client = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
    SendMessageA(progress, WM_SETCURSOR, reinterpret_cast<WPARAM>(progress), over_client);
    SendMessageA(owner, WM_SETCURSOR, reinterpret_cast<WPARAM>(owner), over_client);
    PostMessageA(owner, kCheckCursor, 0, 0);
    checked = wait_for([&] { return g_record.owner_checks > 0; });
    call.give(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), gate);
  } else {
    gate.open();  // no window to close: let the call end
  }
  EXPECT_EQ(call.join(), kErrCancelled);
  ASSERT_NE(progress, nullptr) << "the call showed no progress window";
  EXPECT_TRUE(checked) << "waited for the owner window to take the cursor check";
  EXPECT_FALSE(gate.kept_waiting());
  EXPECT_EQ(g_record.progress_set_cursor, 1);
  EXPECT_EQ(g_record.progress_set_cursor_not_wait, 0);
  EXPECT_EQ(g_record.owner_checks, 1);
  EXPECT_EQ(g_record.owner_checks_not_wait, 0);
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
    ApiHook create("kernel32.dll", "CreateEventA", HookTarget(&record_create_event), lib_);
    ApiHook close("kernel32.dll", "CloseHandle", HookTarget(&record_close_handle), lib_);
    ApiHook begin("msvcrt.dll", "_beginthreadex", HookTarget(&fail_begin_thread), lib_);
    for (int call = 0; call < 3; ++call) {
      std::string out;
      EXPECT_EQ(run(add_line("x", "a.txt"), &out, 200), kErrInternal);
      EXPECT_NE(out.find("error 0x8051"), std::string::npos) << out;
      open_after.push_back(g_open_events.size());
    }
  }
  EXPECT_EQ(open_after.front(), open_after.back()) << "event handles leak on each failed call";
  EXPECT_LE(open_after.back(), 1u);
  EXPECT_FALSE(running_());
  EXPECT_EQ(run(add_line("x", "a.txt")), 0);
}

// Two copies of the library (as two programs would each load one) updating one
// archive at once: while the first works on it, the second fails with the in-use
// code and changes nothing; afterwards no lock or work file is left.
TEST_F(Dll, ASecondUpdateOfTheSameArchiveIsRefused) {
  char own[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(lib_, own, sizeof own), 0u);
  const std::string copy = dir_ + "UNLHA32B.DLL";
  ASSERT_TRUE(CopyFileA(own, copy.c_str(), FALSE));
  HMODULE other = LoadLibraryA(copy.c_str());
  ASSERT_NE(other, nullptr);
  ASSERT_NE(other, lib_);
  auto other_unlha = reinterpret_cast<UnlhaProc>(reinterpret_cast<void*>(GetProcAddress(other, "Unlha")));
  ASSERT_NE(other_unlha, nullptr);

  write("src\\small.txt", "small");
  ASSERT_EQ(run(add_line("x", "small.txt")), 0);
  const std::string before = read("x.lzh");
  write("src\\more.txt", text(20000));
  write("src\\mine.txt", "mine");
  ScopedEnv at_once("UNLHA32_PROGRESS_DELAY_MS", "0");
  {
    ReadGate gate(lib_);
    CallThread call(unlha_, add_line("x", "more.txt"));
    // The first call holds the archive once its lock file lies beside it; held at
    // the gate, it keeps holding it.
    const bool locked = wait_for([&] {
      for (const std::string& name : files_in(""))
        if (name.rfind("~unlha-lock-", 0) == 0) return true;
      return call.ended();
    });
    if (!locked || call.ended()) {
      gate.open();
      FAIL() << "waited for the first call to hold the archive's lock";
    }
    HWND progress = call.progress_window();
    std::string line = add_line("x", "mine.txt");
    EXPECT_EQ(other_unlha(nullptr, line.c_str(), nullptr, 0), kErrInUse);
    if (progress)
      call.give(progress, WM_COMMAND, MAKEWPARAM(2, BN_CLICKED), gate);
    else
      gate.open();  // no window to close: let the call end
    EXPECT_EQ(call.join(), kErrCancelled);
    ASSERT_NE(progress, nullptr) << "the call showed no progress window";
    EXPECT_FALSE(gate.kept_waiting());
  }
  EXPECT_TRUE(read("x.lzh") == before);
  FreeLibrary(other);
  DeleteFileA(copy.c_str());
  EXPECT_EQ(files_in("").size(), 2u);  // src and x.lzh: no lock or work file left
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
  ASSERT_TRUE(SetFileAttributesA((dir_ + "src\\x.lzh").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  for (const auto& c : cases) write("src\\" + c.name, "half an archive");
  write("src\\b.txt", "b");
  ASSERT_EQ(run(add_line("src\\x", "")), 0);
  for (const auto& c : cases) EXPECT_EQ(read("src\\" + c.name) == "<missing>", c.removed) << c.name;
  DWORD attrs = GetFileAttributesA((dir_ + "src\\x.lzh").c_str());
  EXPECT_TRUE(attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_HIDDEN)) << attrs;
  // Only a.txt and b.txt went in: the archive holds no work file's bytes.
  const std::string archive = read("src\\x.lzh");
  EXPECT_EQ(archive.find("half an archive"), std::string::npos);
  EXPECT_NE(archive.find("b.txt"), std::string::npos);
}

}  // namespace
